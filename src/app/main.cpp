#include "app/application.hpp"

int main(int argc, char** argv)
{
    return velmox::application::main_entry(argc, argv);
}
