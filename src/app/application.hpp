#pragma once

namespace velmox::application {

// The process entry: sets up logging, chooses the mode, runs it and reports a fatal
// failure. Returns the process's exit status. Main thread only.
int main_entry(int argc, char** argv);

}
