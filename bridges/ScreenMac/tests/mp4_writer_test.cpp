// The recording's file covers the time recorded, whenever the screen's first and last pictures came.
// gtest before the writer: the X11 headers it pulls in define names gtest uses.
#include <gtest/gtest.h>

#include "media_probe.hpp"
#include "mp4_writer.hpp"

#include <cctype>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using screen_tests::media_ms;

std::shared_ptr<const screenmac::Frame> picture(std::int64_t time_us) {
    auto frame = std::make_shared<screenmac::Frame>();
    frame->image.width = 64;
    frame->image.height = 48;
    frame->image.pixels.assign(64 * 48 * 4, 0x80);
    frame->time_us = time_us;
    return frame;
}

std::vector<std::int64_t> every(std::int64_t step_ms, std::int64_t until_ms, std::int64_t from_ms = 0) {
    std::vector<std::int64_t> out;
    for (std::int64_t t = from_ms; t <= until_ms; t += step_ms)
        out.push_back(t);
    return out;
}

struct Case {
    const char* what;
    std::vector<std::int64_t> pictures_ms; // when each picture was taken, from the start
    std::int64_t end_ms;                   // when the recording was stopped
};

class Mp4WriterLength : public ::testing::TestWithParam<Case> {};

TEST_P(Mp4WriterLength, TheFileLastsFromTheStartToTheStop) {
    const auto& c = GetParam();
    char pattern[] = "/tmp/vx-mp4-writer-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    const auto file = folder / "take.mp4";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::int64_t origin = 1'000'000'000; // any clock reading: times count from it
    std::string error;
    auto writer = screenmac::Mp4Writer::open(fd, {320, 240}, false, origin, error);
    ASSERT_TRUE(writer) << error;
    for (auto ms : c.pictures_ms) {
        const auto before = writer->frames_written();
        writer->push(picture(origin + ms * 1000));
        // One picture at a time: the writer drops pictures when several wait.
        while (writer->frames_written() == before)
            std::this_thread::yield();
    }
    EXPECT_EQ(writer->finish(origin + c.end_ms * 1000), std::nullopt);
    EXPECT_NEAR(media_ms(file), static_cast<double>(c.end_ms), 100) << c.what;
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4WriterLength,
    ::testing::Values(
        Case{"pictures all along", every(33, 1990), 2000},
        Case{"no picture for the last 1.5 s", every(33, 500), 2000},
        Case{"one picture only", {0}, 1500},
        Case{"the first picture 300 ms after the start", every(33, 1990, 300), 2000},
        Case{"one picture only, late", {400}, 1500}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

} // namespace
