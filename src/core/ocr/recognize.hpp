#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <string>

namespace velmox_core::ocr {

struct Settings {
    // Tesseract language names, several joined with '+' ("eng+deu").
    std::string language = "eng";
};

// Reads the text in a still image: the recognised lines in reading order, each trimmed
// of white space, empty ones left out, joined with "\n" (none at the end); "" when the
// image holds no text. Fails with "could not recognize text in {path}" and the cause
// (a missing file, no image, a language without its data). Slow (LSTM recognition of a
// large capture takes seconds): call it on a worker thread.
velmox::Result<std::string> recognize_text(std::filesystem::path const& path, Settings const& settings = {});

}
