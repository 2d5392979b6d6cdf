/*
 * Runs whole downloads against a scripted local server and checks the returned size, hash and
 * file, the error, the log lines and what is left in the folder. The usual pattern is to queue an
 * answer, start the call with a fresh folder and a capturing logger, then inspect the results. A
 * download that fails must leave no temporary file. Silence, a trickle and an answer head that
 * never ends must share one error, which expect_stall_error checks. Several tests wait in real
 * time, the longest for about 30 seconds.
 */
#include "server/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "records/files.h"
#include "server/network_errors.h"
#include "support/std_regex.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using test::CapturingLogger;
using test::ScriptedResponse;
using test::TempDir;
using test::TestUpdateServer;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test::MatchesStdRegex;
using ::testing::Pair;
using ::testing::SizeIs;

constexpr std::int64_t kMiB = 1048576;
constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The callback keeps a reference to `calls`, so the vector must outlive the download; the tests
// declare it before the call.
ProgressCallback recorder(Calls& calls) {
  return [&calls](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); };
}

// The order of the result is unspecified and subfolders are not entered, so callers compare only
// the count.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

ScriptedResponse generated(std::int64_t size) {
  ScriptedResponse r;
  r.generated_size = size;
  return r;
}

// The stall error: its Russian text, a time-out as its cause, and so an
// unreachable network for the update step.
void expect_stall_error(const RuntimeError& e) {
  EXPECT_EQ(e.message(), "Загрузка не отвечает слишком долго. Проверьте интернет и повторите запуск.");
  // ASSERT_TRUE returns from this helper only, which protects the next line; the calling test goes
  // on.
  ASSERT_TRUE(e.cause());
  EXPECT_EQ(e.cause()->kind(), "TimeoutError");
  EXPECT_TRUE(is_network_unavailable_error(e));
}

TEST(Download, StreamsTheBodyIntoATemporaryFileWithItsHash) {
  TestUpdateServer server;
  const std::int64_t size = 9 * kMiB + 5;
  server.expect("GET", "/release.exe", generated(size));
  TempDir dir;
  const fs::path target = dir / "app" / "nested";  // created when missing
  CapturingLogger log;
  Calls calls;

  // The expected size is half the real one: it feeds the progress calls and the log but neither
  // cuts off nor fails the download, which runs on to 200%.
  const DownloadResult result = download_file_with_hash(server.url("/release.exe?sig=1"), 5,
                                                        64 * kMiB, target, log, size / 2, recorder(calls));
  EXPECT_EQ(result.size, size);
  EXPECT_EQ(result.tmp_path.parent_path(), fs::absolute(target));
  EXPECT_THAT(result.tmp_path.filename().string(),
              MatchesStdRegex("Tresk\\.update\\.[a-z0-9_]{8}\\.download"));
  EXPECT_EQ(result.sha256, file_sha256(result.tmp_path));
  EXPECT_TRUE(test::read_file(result.tmp_path) == TestUpdateServer::generated_bytes(size));

  // Needed before front() and back(), which are undefined on an empty vector.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), std::make_pair(std::int64_t{0}, size / 2));
  EXPECT_EQ(calls.back(), std::make_pair(size, size / 2));
  // A step is at most 1 MiB and the count never falls. Equal neighbours are allowed, since a call
  // can repeat the last count without new bytes.
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_LE(calls[i].first - calls[i - 1].first, kMiB);
    EXPECT_GE(calls[i].first, calls[i - 1].first);
  }

  // A query may carry a signature, here sig=1; the log shows "?..." in its place.
  const std::string url_text = server.url("/release.exe") + "?...";
  // ElementsAre takes the whole log in order, so one line more or fewer fails here. With 4718594
  // expected bytes, a progress line at 8 MiB reads 177% and one at the end 200%, both inside the
  // pattern.
  EXPECT_THAT(log.messages(),
              ElementsAre("Download started url=" + url_text + " target=" + result.tmp_path.string() +
                              " max_bytes=" + std::to_string(64 * kMiB) +
                              " expected_size=" + std::to_string(size / 2),
                          "Download response status=200 content_length=" + std::to_string(size),
                          MatchesStdRegex("Download progress bytes=[0-9]+/" + std::to_string(size / 2) +
                                       " \\((1[6-9][0-9]|200)%\\)"),
                          MatchesStdRegex("Download finished bytes=" + std::to_string(size) + " sha=" +
                                       result.sha256.substr(0, 12) +
                                       " elapsed_ms=[0-9]+ speed_mb_s=[0-9]+\\.[0-9]{2}")));
  const auto got = server.requests();
  ASSERT_THAT(got, SizeIs(1));
  // An exact list in exact order: a header added by default in the HTTP layer would fail here.
  EXPECT_THAT(got[0].headers,
              ElementsAre(Pair("Host", "127.0.0.1:" + std::to_string(server.port())),
                          Pair("User-Agent", "OrlamoStart/1.0"), Pair("Cache-Control", "no-cache")));
}

TEST(Download, WithoutExpectedSizeLogsNoPercentAndPassesZero) {
  TestUpdateServer server;
  server.expect("GET", "/f", generated(8 * kMiB));
  TempDir dir;
  CapturingLogger log;
  Calls calls;
  const auto result = download_file_with_hash(server.url("/f"), 5, 64 * kMiB, dir.path(), log, 0,
                                              recorder(calls));
  EXPECT_EQ(result.size, 8 * kMiB);
  EXPECT_THAT(log.messages()[0], HasSubstr(" expected_size=-"));
  // Contains compares whole messages, so a line with "/total (percent)" after the count would not
  // match.
  EXPECT_THAT(log.messages(), Contains("Download progress bytes=" + std::to_string(8 * kMiB)));
  for (const auto& call : calls) EXPECT_EQ(call.second, 0);
}

TEST(Download, EmptyBodyGivesTheEmptyHashAndTwoProgressCalls) {
  TestUpdateServer server;
  server.expect("GET", "/empty", ScriptedResponse{.times = 2});
  TempDir dir;
  CapturingLogger log;
  Calls calls;
  const auto first = download_file_with_hash(server.url("/empty"), 5, 64 * kMiB, dir.path(), log,
                                             100, recorder(calls));
  EXPECT_EQ(first.size, 0);
  EXPECT_EQ(first.sha256, kEmptySha);
  // One call before the body and one after it, although no piece arrives between them.
  EXPECT_EQ(calls, (Calls{{0, 100}, {0, 100}}));
  EXPECT_FALSE(log.find("Download progress"));

  // A second download into the same folder gets a file of its own.
  const auto second = download_file_with_hash(server.url("/empty"), 5, 64 * kMiB, dir.path(), log);
  EXPECT_NE(first.tmp_path, second.tmp_path);
  EXPECT_THAT(files_in(dir.path()), SizeIs(2));
}

TEST(Download, SizeLimitCountsReceivedBytes) {
  // 3 * 1048576 + 1 = 3145729, the number in the expected message below.
  constexpr std::int64_t kLimit = 3 * kMiB + 1;
  struct Case {
    const char* name;
    ScriptedResponse response;
    bool accepted;
  };
  ScriptedResponse endless;
  endless.endless = true;
  ScriptedResponse unannounced = generated(kLimit + 1);
  unannounced.content_length = false;
  // The limit itself is accepted and one byte more is not. Without a Content-Length there is no
  // announced size to refuse, so only the count of received bytes can stop the download.
  const Case cases[] = {
      {"exactly the limit", generated(kLimit), true},
      {"one byte more", generated(kLimit + 1), false},
      {"no Content-Length", unannounced, false},
      {"a body that never ends", endless, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestUpdateServer server;
    server.expect("GET", "/f", c.response);
    TempDir dir;
    CapturingLogger log;
    if (c.accepted) {
      EXPECT_EQ(download_file_with_hash(server.url("/f"), 5, kLimit, dir.path(), log).size, kLimit);
      continue;
    }
    try {
      download_file_with_hash(server.url("/f"), 5, kLimit, dir.path(), log);
      ADD_FAILURE() << "no limit error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.message(), "Downloaded file exceeds configured limit: 3145729 bytes");
      EXPECT_FALSE(e.cause());
    }
    // By the time the error reaches the caller, the partial file is already gone.
    EXPECT_THAT(files_in(dir.path()), IsEmpty());
    ASSERT_TRUE(log.find("Download failed after "));
    EXPECT_EQ(log.find("Download failed after ")->level, LogLevel::kError);
  }
}

TEST(Download, HttpErrorStatusDeletesTheTemporaryFile) {
  TestUpdateServer server;
  server.expect("GET", "/gone", ScriptedResponse::status_only(410));
  TempDir dir;
  CapturingLogger log;
  EXPECT_THROW(download_file_with_hash(server.url("/gone"), 5, 64 * kMiB, dir.path(), log),
               HTTPError);
  EXPECT_THAT(files_in(dir.path()), IsEmpty());
  const auto* failed = log.find("Download failed after ");
  ASSERT_TRUE(failed);
  EXPECT_THAT(failed->message, MatchesStdRegex("Download failed after [0-9]+ms url=" + server.url("/gone")));
  EXPECT_THAT(failed->trace, HasSubstr("HTTP Error 410: Gone"));
}

TEST(Download, FailingProgressCallbackChangesNothing) {
  TestUpdateServer server;
  server.expect("GET", "/f", generated(2 * kMiB));
  TempDir dir;
  CapturingLogger log;
  int calls = 0;
  const auto result = download_file_with_hash(
      server.url("/f"), 5, 64 * kMiB, dir.path(), log, 2 * kMiB,
      [&calls](std::int64_t, std::int64_t) {
        ++calls;
        throw RuntimeError("window gone");
      });
  EXPECT_EQ(result.size, 2 * kMiB);
  // The start plus two pieces of at most 1 MiB makes at least three calls, so the callback is
  // called again after it has thrown.
  EXPECT_GE(calls, 3);
  EXPECT_FALSE(log.find("Download failed"));
}

TEST(Download, FolderThatCannotBeCreatedFailsUnlogged) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating the target fails. The empty
  // log shows that this happens before "Download started" is written.
  test::write_file(dir / "file", "x");
  CapturingLogger log;
  EXPECT_THROW(download_file_with_hash("http://127.0.0.1:9/f", 5, 64 * kMiB, dir / "file" / "sub", log),
               OSError);
  EXPECT_THAT(log.messages(), IsEmpty());
}

TEST(Download, MalformedUrlLeavesNoTemporaryFile) {
  TempDir dir;
  CapturingLogger log;
  EXPECT_THROW(download_file_with_hash("http://[::1/f", 5, 64 * kMiB, dir.path(), log), ValueError);
  EXPECT_THAT(files_in(dir.path()), IsEmpty());
  EXPECT_THAT(log.messages(), IsEmpty());
}

TEST(Download, StallLimitIsThreeTimesTheTimeOutButAtLeastThirtySeconds) {
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  // 3 * 3 = 9 is lifted to 30, while 12 gives 36. From kHuge / 3 + 1 on, tripling would overflow
  // the signed 64-bit value, so the result stays at kHuge.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {3, 30}, {10, 30}, {12, 36}, {20, 60}, {kHuge / 3 + 1, kHuge}, {kHuge, kHuge}};
  for (const auto& [timeout_sec, limit] : cases) EXPECT_EQ(stall_limit_seconds(timeout_sec), limit);
}

TEST(Download, PauseShorterThanTheStallLimitSurvives) {
  TestUpdateServer server;
  ScriptedResponse paused = generated(300000);
  // The 3 s time-out fires during the 4.5 s pause, far from the 30 s stall limit; the download
  // must go on from byte 100000.
  paused.pause_after = 100000;
  paused.pause_sec = 4.5;
  server.expect("GET", "/f", paused);
  TempDir dir;
  CapturingLogger log;
  Calls calls;
  const auto result = download_file_with_hash(server.url("/f"), 3, 64 * kMiB, dir.path(), log,
                                              300000, recorder(calls));
  EXPECT_EQ(result.size, 300000);
  EXPECT_TRUE(test::read_file(result.tmp_path) == TestUpdateServer::generated_bytes(300000));
  int warnings = 0;
  for (const auto& entry : log.entries()) {
    if (entry.level != LogLevel::kWarning) continue;
    ++warnings;
    EXPECT_EQ(entry.message, "Download read timeout without progress yet bytes=100000; waiting up to 30s");
  }
  // 4.5 s holds one full wait of 3 s; the upper bound leaves room for one more.
  EXPECT_GE(warnings, 1);
  EXPECT_LE(warnings, 2);
  // Each timed-out read also reports progress, without new bytes.
  EXPECT_THAT(calls, Contains(std::make_pair(std::int64_t{100000}, std::int64_t{300000})).Times(
                         ::testing::Ge(warnings + 1)));
}

TEST(Download, StallLongerThanTheLimitFailsAsAnUnreachableNetwork) {
  TestUpdateServer server;
  ScriptedResponse stalled = generated(300000);
  stalled.pause_after = 50000;
  stalled.pause_sec = ScriptedResponse::kStallForever;
  server.expect("GET", "/f", stalled);
  TempDir dir;
  CapturingLogger log;
  const auto started = std::chrono::steady_clock::now();
  try {
    // Time-out 3 gives a stall limit of 30 s, since 3 * 3 = 9 is below the minimum. A single read
    // that times out after 3 s is therefore not yet the end of the download.
    download_file_with_hash(server.url("/f"), 3, 64 * kMiB, dir.path(), log);
    FAIL() << "no stall error";
  } catch (const RuntimeError& e) {
    expect_stall_error(e);
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The 10 s between the two bounds leave room for a last read time-out and a slow machine.
  EXPECT_GE(elapsed, std::chrono::seconds(30));
  EXPECT_LT(elapsed, std::chrono::seconds(40));
  EXPECT_THAT(files_in(dir.path()), IsEmpty());
  EXPECT_THAT(log.find("Download failed after ")->trace, HasSubstr("timed out"));
}

TEST(Download, HeadThatNeverEndsFailsLikeAStallAtFourTimesTheTimeOut) {
  // A header line every 0.3 s keeps the 1 s socket time-out from firing.
  TestUpdateServer server;
  ScriptedResponse endless;
  endless.endless_head = ScriptedResponse::EndlessHead::kHeaderLines;
  endless.endless_head_sec = 0.3;
  server.expect("GET", "/f", endless);
  TempDir dir;
  CapturingLogger log;
  const auto started = std::chrono::steady_clock::now();
  try {
    // Time-out 1 puts the bound on the head at 4 s, well before the 30 s stall limit could act.
    download_file_with_hash(server.url("/f"), 1, 64 * kMiB, dir.path(), log);
    FAIL() << "no stall error";
  } catch (const RuntimeError& e) {
    expect_stall_error(e);
    // Checked again because the ASSERT in expect_stall_error ends only that helper; without this a
    // missing cause would be dereferenced.
    if (e.cause()) {
      EXPECT_EQ(e.cause()->message(), "timed out: no complete answer head within 4 s");
    }
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_THAT(files_in(dir.path()), IsEmpty());
  EXPECT_TRUE(log.find("Download failed after "));
  // That line reports the status from a complete head, which never arrives here.
  EXPECT_FALSE(log.find("Download response "));
}

TEST(Download, FullDiskFailsWithTheWriteErrorAndLeavesNothing) {
  TempDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  // A 2 MiB file system (root only): the third MiB of the body does not fit.
  if (std::system(
          ("mount -t tmpfs -o size=2m tmpfs '" + disk.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  // Unmounts on every way out of the test, FAIL included. Declared after `dir`, it is destroyed
  // first, so the mount is gone before the folder around it is dropped.
  struct Unmount {
    fs::path where;
    ~Unmount() { std::system(("umount '" + where.string() + "'").c_str()); }
  } unmount{disk};
  TestUpdateServer server;
  server.expect("GET", "/f", generated(8 * kMiB));
  CapturingLogger log;
  try {
    download_file_with_hash(server.url("/f"), 5, 64 * kMiB, disk, log);
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errno_value(), ENOSPC);
  }
  EXPECT_THAT(files_in(disk), IsEmpty());
  EXPECT_TRUE(log.find("Download failed after "));
}

TEST(Download, TrickleBelowTheMinimumRateFailsLikeAStall) {
  // A 2 s stall window and 1000 bytes/s: every piece comes well within the
  // 1 s socket time-out, so only the rate decides.
  const detail::StallRules rules{.stall_limit_sec = 2, .min_bytes_per_sec = 1000};
  struct Case {
    const char* name;
    std::int64_t piece;  // bytes every 0.25 s
    bool completes;
  };
  const Case cases[] = {{"4000 bytes/s", 1000, true}, {"a byte at a time", 1, false}};
  // At 4000 bytes/s this takes about 3 s, longer than the 2 s window, so the good case is held to
  // the rate as well. A window needs 2 * 1000 = 2000 bytes: one case delivers about 8000 in that
  // time, the other about 8.
  constexpr std::int64_t kSize = 12000;
  TestUpdateServer server;
  for (const Case& c : cases) {
    ScriptedResponse trickle = generated(kSize);
    trickle.trickle_bytes = c.piece;
    trickle.trickle_sec = 0.25;
    // Both answers wait on the same path and are handed out in queue order, so the second loop
    // must go through the cases in the same order.
    server.expect("GET", "/f", trickle);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CapturingLogger log;
    if (c.completes) {
      const auto result = detail::download_file_with_hash(server.url("/f"), 1, 64 * kMiB,
                                                          dir.path(), log, kSize, {}, rules);
      EXPECT_EQ(result.size, kSize);
      EXPECT_TRUE(test::read_file(result.tmp_path) == TestUpdateServer::generated_bytes(kSize));
      continue;
    }
    try {
      detail::download_file_with_hash(server.url("/f"), 1, 64 * kMiB, dir.path(), log, kSize, {},
                                      rules);
      ADD_FAILURE() << "no stall error";
    } catch (const RuntimeError& e) {
      expect_stall_error(e);
    }
    EXPECT_THAT(files_in(dir.path()), IsEmpty());
    EXPECT_TRUE(log.find("Download failed after "));
  }
}

}  // namespace
}  // namespace orlamo
