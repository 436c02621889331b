#include "core/image.hpp"
