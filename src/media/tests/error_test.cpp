#include "media/error.hpp"

#include <cerrno>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

using namespace velmox_media;

namespace {

// Library numbers never become statuses: ENOENT is 2, which would read as "source has
// no video track", and AVERROR values are negative.
TEST(MediaError, LibraryFailuresKeepTheirTextNotTheirNumber)
{
    auto from_errno = errno_error("could not open /a.mov", ENOENT);
    EXPECT_EQ(from_errno, (MediaError { 1, "could not open /a.mov: No such file or directory" }));
    EXPECT_EQ(status_for(from_errno), 1);

    auto from_ffmpeg = av_error("could not read /a.mov", AVERROR_INVALIDDATA);
    EXPECT_EQ(from_ffmpeg, (MediaError { 1, "could not read /a.mov: Invalid data found when processing input" }));
    EXPECT_EQ(status_for(from_ffmpeg), 1);

    EXPECT_EQ(make_media_error(errors::annotation_png_write), (MediaError { 36, "could not write annotation PNG" }));
    EXPECT_EQ(status_for(make_media_error(errors::cancelled)), 99);
}

}
