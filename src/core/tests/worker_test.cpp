/*
 * Checks the channels and threads of the worker kit by driving both ends of small channels and by
 * ending whole processes. The channel tests fill, drain and drop one end, then look at what the
 * other end is told; dropping is done by moving an end into a local whose scope closes at once.
 * Blocking calls run under std::async, with a short timed wait to show that they block before the
 * test does what should release them. The thread tests read back kernel names, and the death tests
 * judge how a process ended by its exit code and standard error.
 */
#include "core/worker/channel.hpp"
#include "core/worker/thread.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <vector>

namespace velmox_core::worker {
namespace {

using namespace std::chrono_literals;

TEST(WorkerChannel, BoundedTrySendAnswersFullThenClosed)
{
    auto [sender, receiver] = bounded_channel<int>(2);
    EXPECT_EQ(sender.try_send(1), TrySend::Sent);
    EXPECT_EQ(sender.try_send(2), TrySend::Sent);
    EXPECT_EQ(sender.try_send(3), TrySend::Full);
    // Taking one makes room for exactly one more.
    EXPECT_EQ(std::get<int>(receiver.try_receive()), 1);
    EXPECT_EQ(sender.try_send(4), TrySend::Sent);
    EXPECT_EQ(sender.try_send(5), TrySend::Full);
    // The refused 3 and 5 leave no trace: the queue holds only what was answered with Sent, in
    // sending order.
    EXPECT_EQ(receiver.drain(), (std::vector<int> { 2, 4 }));
    {
        // The local takes over the receiving end and is destroyed at the closing brace, so the
        // channel closes while the sender is still alive.
        auto gone = std::move(receiver);
    }
    EXPECT_EQ(sender.try_send(6), TrySend::Closed);
    EXPECT_EQ(sender.send(7), Send::Closed);
}

TEST(WorkerChannel, ReceiverSeesEmptyUntilTheLastSenderGoes)
{
    auto [sender, receiver] = unbounded_channel<std::string>();
    EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(receiver.try_receive()));
    // The copy is a second sender on the same channel, so moving the first one away and destroying
    // it must not close the channel.
    auto copy = sender;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(sender.send(std::to_string(i)), Send::Sent);
    {
        auto gone = std::move(sender);
    }
    EXPECT_TRUE(std::holds_alternative<std::string>(receiver.try_receive()));
    // Of the 100 strings sent, the try_receive above took one, which leaves 99.
    EXPECT_EQ(receiver.drain().size(), 99u);
    EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(receiver.try_receive())) << "a copy of the sender remains";
    EXPECT_EQ(copy.send("last"), Send::Sent);
    {
        auto gone = std::move(copy);
    }
    // What was sent before the senders went is still delivered, then the channel is closed.
    EXPECT_EQ(receiver.receive(), "last");
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(receiver.try_receive()));
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(WorkerChannel, BlockingEndsWakeForEachOther)
{
    // A sender waiting on a full channel goes on once the receiver takes a value.
    {
        auto [sender, receiver] = bounded_channel<int>(1);
        EXPECT_EQ(sender.try_send(1), TrySend::Sent);
        // The lambda borrows the sender, so the future is declared after the channel: it is
        // destroyed first, and the destructor of a std::async future waits for its thread.
        auto waiting = std::async(std::launch::async, [&sender] { return sender.send(2); });
        // A timeout here means the send has not returned. A thread slow to start also times out,
        // so a busy machine cannot make this check fail.
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
        EXPECT_EQ(receiver.receive(), 1);
        EXPECT_EQ(waiting.get(), Send::Sent);
        EXPECT_EQ(receiver.receive(), 2);
    }
    // Draining a full channel lets a waiting sender go on as well.
    {
        auto [sender, receiver] = bounded_channel<int>(1);
        EXPECT_EQ(sender.try_send(1), TrySend::Sent);
        auto waiting = std::async(std::launch::async, [&sender] { return sender.send(2); });
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
        EXPECT_EQ(receiver.drain(), std::vector<int> { 1 });
        // The get must come before the next drain, which takes only what is already queued and
        // would otherwise race with the woken sender.
        EXPECT_EQ(waiting.get(), Send::Sent);
        EXPECT_EQ(receiver.drain(), std::vector<int> { 2 });
    }
    // A sender waiting on a full channel learns that the receiver is gone.
    {
        auto [sender, receiver] = bounded_channel<int>(1);
        EXPECT_EQ(sender.try_send(1), TrySend::Sent);
        auto waiting = std::async(std::launch::async, [&sender] { return sender.send(2); });
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
        {
            auto gone = std::move(receiver);
        }
        EXPECT_EQ(waiting.get(), Send::Closed);
    }
    // A waiting receiver learns that the last sender is gone.
    {
        auto [sender, receiver] = bounded_channel<int>(4);
        auto waiting = std::async(std::launch::async, [&receiver] { return receiver.receive(); });
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
        {
            auto gone = std::move(sender);
        }
        EXPECT_EQ(waiting.get(), std::nullopt);
    }
}

// An owner's loop drains its channels on every turn, most often finding them empty, while
// workers send from their threads: nothing may be lost or reordered between the two.
TEST(WorkerChannel, DrainsWhileAnotherThreadSendsSeeEveryValueInOrder)
{
    // Far more values than the 8 places in the channel, so sending depends on the draining loop
    // making room over and over.
    constexpr int count = 20000;
    auto [sender, receiver] = bounded_channel<int>(8);
    auto sending = std::async(std::launch::async, [sender = std::move(sender)]() mutable {
        for (int i = 0; i < count; ++i)
            sender.send(i);
    });
    std::vector<int> seen;
    // The deadline ends the loop if values go missing; the size check after it then reports the
    // loss.
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (seen.size() < std::size_t(count) && std::chrono::steady_clock::now() < deadline) {
        for (int value : receiver.drain())
            seen.push_back(value);
    }
    ASSERT_EQ(seen.size(), std::size_t(count));
    // Joining the sender first makes the last drain conclusive: nothing more can arrive, so an
    // empty result rules out surplus values.
    sending.get();
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(seen[std::size_t(i)], i);
    EXPECT_TRUE(receiver.drain().empty());
}

TEST(WorkerChannel, UnreadValuesAreReleasedWithTheReceiver)
{
    auto [sender, receiver] = unbounded_channel<std::shared_ptr<int>>();
    auto shared = std::make_shared<int>(1);
    EXPECT_EQ(sender.send(shared), Send::Sent);
    // One reference is held by the test and one by the value waiting in the channel.
    EXPECT_EQ(shared.use_count(), 2);
    {
        auto gone = std::move(receiver);
    }
    EXPECT_EQ(shared.use_count(), 1);
}

std::string thread_name()
{
    // Room for 15 bytes and the terminating NUL. The zero fill keeps the result a valid, empty
    // string if the name cannot be read.
    std::array<char, 16> name {};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    return name.data();
}

TEST(WorkerThread, ThreadsCarryTheirKernelName)
{
    struct Case {
        std::string kernel_name;
        std::string expected;
    };
    Case const cases[] = {
        { "vx-thumb-0", "vx-thumb-0" },
        // The kernel keeps 15 bytes.
        { "vx-a-much-longer-name", "vx-a-much-longe" },
    };
    for (auto const& c : cases) {
        std::promise<std::string> seen;
        auto thread = start_thread({ "velmox-test", c.kernel_name }, [&seen] { seen.set_value(thread_name()); });
        ASSERT_TRUE(thread) << thread.error().full();
        // Waiting on the future guarantees that the thread has read its own name before the
        // comparison.
        EXPECT_EQ(seen.get_future().get(), c.expected);
    }

    std::promise<std::string> seen;
    auto detached = start_detached({ "velmox-test-detached", "vx-detached" }, [&seen] { seen.set_value(thread_name()); });
    ASSERT_TRUE(detached) << detached.error().full();
    EXPECT_EQ(seen.get_future().get(), "vx-detached");
    EXPECT_TRUE(detached_worker_started());
}

// Writes to standard error when static objects are destroyed, as a normal exit does.
struct Witness {
    ~Witness() { std::fputs("static destructors ran\n", stderr); }
};

[[noreturn]] void end_with_worker(bool start_worker)
{
    // Being local to the function, the witness is constructed only in a process that calls it,
    // which is the death test's child; the parent does not print the line at its own exit.
    static Witness witness;
    if (start_worker) {
        // Still running when the process ends; static destructors would pull the ground from under it.
        auto started = start_detached({ "velmox-test-sleeper", "vx-sleeper" }, [] {
            while (true)
                std::this_thread::sleep_for(1s);
        });
        // The expectations want code 5, so 99 turns a failed start into a test failure rather than
        // a pass without a worker.
        if (!started)
            std::_Exit(99);
    }
    end_process(5);
}

[[noreturn]] void end_while_held()
{
    // The hold is taken while the closure is built, on this thread and before the worker starts,
    // so end_process cannot run ahead of it. The closure then keeps it for as long as the work
    // lasts.
    auto started = start_detached({ "velmox-test-holder", "vx-holder" }, [hold = hold_process_end()] {
        std::this_thread::sleep_for(300ms);
        std::fputs("held work finished\n", stderr);
    });
    if (!started)
        std::_Exit(99);
    end_process(6);
}

TEST(WorkerThreadDeathTest, ProcessEndWaitsForWorkThatHoldsIt)
{
    // In this style the child runs the test binary afresh instead of continuing from a fork, so
    // threads of the parent do not affect it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end_while_held(), testing::ExitedWithCode(6), testing::HasSubstr("held work finished"));
}

TEST(WorkerThreadDeathTest, ProcessEndsWithoutStaticDestructorsOnceADetachedWorkerRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The run without a worker is the control: it proves that the witness does print on a normal
    // exit, without which the absence checked next would mean nothing.
    EXPECT_EXIT(end_with_worker(false), testing::ExitedWithCode(5), testing::HasSubstr("static destructors ran"));
    EXPECT_EXIT(end_with_worker(true), testing::ExitedWithCode(5), testing::Not(testing::HasSubstr("static destructors ran")));
}

}
}
