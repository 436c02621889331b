/*
 * Runs presenter recordings from start() through pumping to stop(), and checks the movie with
 * ffprobe or, when a recording fails or is dropped, that the disk is as it was. The fixture picks
 * the inputs through two environment variables, which have to be set before start(). Further tests
 * cover waiting on the event channel that reports from the capture thread, and the access check
 * for devices.
 */
#include "core/presenter/presenter.hpp"

#include "core/capture/pump.hpp"
#include "support/support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace velmox_core::presenter {
namespace {

using namespace std::chrono_literals;
using velmox::test::TempDir;

// Test sources in place of the camera and microphone, paced to real time as devices are.
class PresenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sizes and rates differ from what the movie should hold, so the conversions show:
        // 321x241 must come out as 320x240, and 44100 Hz as 48000 Hz.
        setenv("VELMOX_CAMERA_INPUT", "lavfi:testsrc=size=321x241:rate=30,realtime", 1);
        setenv("VELMOX_MICROPHONE_INPUT", "lavfi:sine=frequency=440:sample_rate=44100,arealtime", 1);
    }
    void TearDown() override
    {
        unsetenv("VELMOX_CAMERA_INPUT");
        unsetenv("VELMOX_MICROPHONE_INPUT");
    }
    TempDir directory;
};

TEST_F(PresenterTest, RecordsCameraAndMicrophoneIntoOneMovie)
{
    // Nothing here creates "sub", so start() has to make the missing parent directory.
    auto path = directory / "sub" / "capture.presenter.mov";
    auto recording = start(path);
    ASSERT_TRUE(recording) << recording.error().full();
    capture::pump_for(1s);
    auto stopped = std::move(*recording).stop();
    ASSERT_TRUE(stopped) << stopped.error().full();
    EXPECT_EQ(*stopped, path);
    auto probe = velmox::test::run_process({ "ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height,sample_rate",
        "-of", "csv=p=0", path.string() });
    ASSERT_EQ(probe.status, 0) << probe.err;
    // The odd camera size is recorded one pixel smaller, even both ways.
    EXPECT_NE(probe.out.find("h264,video,320,240"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("aac,audio,48000"), std::string::npos) << probe.out;
}

TEST_F(PresenterTest, DroppingAnActiveRecordingLeavesNoFile)
{
    auto path = directory / "dropped.presenter.mov";
    {
        auto recording = start(path);
        ASSERT_TRUE(recording) << recording.error().full();
        capture::pump_for(200ms);
        // Without this check the last one would also pass if the file had never been created under
        // this name.
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PresenterTest, FailsBeforeRecordingAndLeavesNothingBehind)
{
    struct Case {
        char const* name;
        // A null camera or microphone keeps the working test source from SetUp(), so a case breaks
        // just one input.
        char const* camera;
        char const* microphone;
        bool existing = false;
        std::string error;
    };
    auto path = directory / "capture.presenter.mov";
    Case const cases[] = {
        { "the path is taken", nullptr, nullptr, true, path.string() + " already exists" },
        { "no camera device", "v4l2:/dev/velmox-no-such-camera", nullptr, false, "no camera is available" },
        { "a malformed override", "testsrc", nullptr, false, "VELMOX_CAMERA_INPUT must be a device format and a URL, as in \"v4l2:/dev/video0\"" },
        { "a microphone that cannot open", nullptr, "lavfi:no_such_filter", false, "could not open the microphone: no_such_filter: " },
    };
    for (auto const& c : cases) {
        // Puts both sources back, since a case may have replaced one. Otherwise the malformed
        // camera override would still be set in the microphone case, which would then fail with
        // the camera's message.
        SetUp();
        if (c.camera)
            setenv("VELMOX_CAMERA_INPUT", c.camera, 1);
        if (c.microphone)
            setenv("VELMOX_MICROPHONE_INPUT", c.microphone, 1);
        if (c.existing)
            velmox::test::write_file(path, "mine");
        auto recording = start(path);
        ASSERT_FALSE(recording) << c.name;
        // Only the start is compared, because the microphone message goes on after its last colon
        // with a reason that is not fixed here.
        EXPECT_TRUE(recording.error().full().starts_with(c.error)) << c.name << ": " << recording.error().full();
        EXPECT_EQ(std::filesystem::exists(path), c.existing) << c.name;
        if (c.existing) {
            EXPECT_EQ(velmox::test::read_file(path), "mine");
        }
        // The first case leaves its "mine" file behind, and the next would then fail with "already
        // exists". Removing a path that is not there is no error.
        std::filesystem::remove(path);
    }
}

TEST(PresenterEvents, WaitNamesTheOperationWhenTheSenderGoesOrTimeRunsOut)
{
    {
        auto [sender, receiver] = record::event_channel<PresenterEvent>();
        sender.send({ PresenterEvent::Kind::Failed, "gone" });
        // A Failed event is still a successful wait: the caller gets the event and has to look at
        // its kind itself.
        auto event = wait_for_event(receiver, "presenter recording start");
        ASSERT_TRUE(event);
        EXPECT_EQ(*event, (PresenterEvent { PresenterEvent::Kind::Failed, "gone" }));
    }
    {
        auto [sender, receiver] = record::event_channel<PresenterEvent>();
        { auto dropped = std::move(sender); }
        auto event = wait_for_event(receiver, "presenter recording finalization");
        ASSERT_FALSE(event);
        EXPECT_EQ(event.error().full(), "presenter recording finalization: the capture thread dropped its callback channel");
    }
    {
        // The sender stays in scope during the wait, so the channel is open and silent and the 20
        // ms limit ends it, not a dropped sender.
        auto [sender, receiver] = record::event_channel<PresenterEvent>();
        auto event = wait_for_event(receiver, "presenter recording start", 20ms);
        ASSERT_FALSE(event);
        EXPECT_EQ(event.error().full(), "presenter recording start: timed out");
    }
}

TEST(PresenterAccess, DevicesThatAreNotNodesOrAreMissingPass)
{
    EXPECT_TRUE(ensure_media_access({ "pulse", "default" }, "microphone"));
    // A missing node passes here although start() refuses the same camera above with "no camera is
    // available"; this check leaves absence to be reported elsewhere.
    EXPECT_TRUE(ensure_media_access({ "v4l2", "/dev/velmox-no-such-camera" }, "camera"));
    EXPECT_TRUE(ensure_media_access({ "lavfi", "testsrc" }, "camera"));
}

}
}
