// A network source in a graph of its own: a file played as a source keeps
// the graph's picture rate with the file's colours and sound, a URL that
// cannot be opened fails the start with the reason, and the log and the
// device's details never show a password.

#include "capture_fixture.h"

#include "config/network_sources.h"
#include "platform/capture/network_source.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

class NetworkSourceFilterTest : public CaptureTest {
protected:
    std::shared_ptr<CaptureFilter> Bind(const std::string& url)
    {
        SetNetworkSources({{"Source", url, true}});
        return NetworkSourceDevices().at(0)->Bind();
    }

    // The source with grabbers that log what they get.
    void Connect(const std::shared_ptr<CaptureFilter>& source)
    {
        graph.AddFilter(source, "source");
        for (auto [media, log] : {std::pair{MediaType::Video, &pictures}, std::pair{MediaType::Audio, &sound}}) {
            auto grabber = std::make_shared<SampleGrabber>();
            grabber->SetMediaType(media);
            grabber->SetCallback(log);
            graph.AddFilter(grabber, media == MediaType::Video ? "video" : "audio");
            ASSERT_EQ(0, ConnectPins(*FreePin(*source, PinDirection::Output, PinCategory::None, media),
                                     *FreePin(*grabber, PinDirection::Input, PinCategory::None, media)));
        }
    }

    FilterGraph graph;
    SampleLog pictures;
    SampleLog sound;
};

TEST_F(NetworkSourceFilterTest, AFilePlaysAtTheGraphsRateWithItsColoursAndSound)
{
    const std::string film = config.Root() + "/blue.ts";
    ASSERT_EQ(0, RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=320x240:r=25",
                             "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "5", "-c:v",
                             "mpeg2video", "-c:a", "mp2", "-f", "mpegts", film},
                            60000)
                     .exitCode);
    const std::shared_ptr<CaptureFilter> source = Bind(film);
    ASSERT_EQ(0, source->VideoConfig()->SetFormat({320, 240, kUnitsPerSecond / 20}));
    Connect(source);
    ASSERT_EQ(0, graph.Run()) << source->StartFailure();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto stopping = Clock::now();
    graph.Stop();
    EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(500)) << "a stop never waits for the source";

    const std::vector<SampleLog::Entry> delivered = pictures.Entries();
    ASSERT_GE(delivered.size(), 36u) << "20 pictures a second";
    EXPECT_LE(delivered.size(), 44u);
    EXPECT_NEAR(0.05, delivered[11].time - delivered[10].time, 1e-6);
    const std::vector<uint8_t>& last = delivered.back().bytes;
    ASSERT_EQ(320u * 240 * 3, last.size());
    const size_t middle = (120 * 320 + 160) * 3;
    EXPECT_GT(last[middle], 200) << "blue";
    EXPECT_LT(last[middle + 2], 60) << "no red";

    int loudest = 0;
    for (const SampleLog::Entry& block : sound.Entries())
        for (size_t i = 0; i + 1 < block.bytes.size(); i += 2)
            loudest = std::max(loudest, std::abs(int(int16_t(block.bytes[i] | block.bytes[i + 1] << 8))));
    // The tone is an eighth of full scale; mono spread to stereo loses 3 dB.
    EXPECT_GT(loudest, 2500) << "the tone came through, resampled to 44,100 Hz stereo";
}

TEST_F(NetworkSourceFilterTest, AClosedPortFailsTheStartWithTheReasonAndHidesThePassword)
{
    const std::shared_ptr<CaptureFilter> source = Bind("http://viewer:secret@127.0.0.1:9/live.ts");
    Connect(source);
    EXPECT_NE(0, graph.Run());
    graph.Stop();
    EXPECT_EQ("The network source \"Source\" (http://127.0.0.1:9/live.ts) could not be opened: Connection refused.",
              source->StartFailure());
    EXPECT_EQ("url: http://127.0.0.1:9/live.ts", source->Details().at(0));
    EXPECT_EQ(0u, pictures.Count());
}

TEST(NetworkSourceFileTest, SourcesAndPlaylistsAreReadAsWritten)
{
    const std::vector<NetworkSourceDescription> sources = ParseNetworkSources(
        "; a comment\r\n[Garden]\r\nurl=rtsp://cam/1\r\nsound=no\r\n[No url]\nsound=yes\n[Tuner]\nurl=http://t/ts\n");
    ASSERT_EQ(2u, sources.size()) << "a source without a URL is left out";
    EXPECT_EQ("Garden", sources[0].name);
    EXPECT_EQ("rtsp://cam/1", sources[0].url);
    EXPECT_FALSE(sources[0].sound);
    EXPECT_TRUE(sources[1].sound);

    const std::vector<NetworkSourceDescription> entries = ParsePlaylist(
        "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1 group-title=\"News, World\",BBC, One\r\nhttp://a/1.ts\r\n\r\nudp://239.0.0.1:1\n#EXTINF:5,\n"
        "rtp://239.0.0.2:2\n");
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ("BBC, One", entries[0].name) << "commas in quotes and in the title";
    EXPECT_EQ("udp://239.0.0.1:1", entries[1].name) << "no #EXTINF: the URL names it";
    EXPECT_EQ("rtp://239.0.0.2:2", entries[2].name) << "an empty title";

    const std::vector<std::string> taken = {"Garden"};
    EXPECT_EQ("", NetworkSourceProblem({"Pond", "rtsp://cam/2", true}, taken));
    EXPECT_NE("", NetworkSourceProblem({"Garden", "rtsp://cam/2", true}, taken));
    EXPECT_NE("", NetworkSourceProblem({"[Pond]", "rtsp://cam/2", true}, taken));
    EXPECT_NE("", NetworkSourceProblem({"Pond", "gopher://cam/2", true}, taken));
    EXPECT_NE("", NetworkSourceProblem({"Pond", "rtsp://cam/2\nurl=x", true}, taken));
}

} // namespace
