/*
 * Checks the texts and messages a sync run produces: byte sizes, launcher.log, the events passed
 * over the channel, and the Russian sentence shown for a failure. The log tests append lines,
 * flush, then read the file back through log_of and messages, which strips and verifies the
 * timestamp prefix. The log's buffer and open file are shared by the whole process, so a test must
 * flush, or switch to another folder, before it reads. The other tests are tables or direct calls
 * that need no files.
 */
#include "sync/sync_messages.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/files.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

TEST(FormatByteSize, Table) {
  struct Case {
    std::uint64_t n;
    const char* text;
  };
  // Units change at powers of 1024 and GB is the largest, so 5 << 40 bytes read 5120.0 GB. 1048575
  // is one byte short of a megabyte: it stays in KB, and 1023.999 rounds to 1024.0. UINT64_MAX is
  // about 2^64, and 2^64 / 2^30 = 2^34 = 17179869184.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {5ull << 40, "5120.0 GB"},
      {UINT64_MAX, "17179869184.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.n), c.text) << c.n;
}

// A missing log reads as empty text, so a test can check that nothing has been written yet without
// asking whether the file exists.
std::string log_of(const fs::path& dir) {
  auto text = read_file(dir / "launcher.log");
  return text ? *text : std::string();
}

// "[1712345678901] message\n" lines, timestamps dropped.
std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < log.size()) {
    std::size_t end = log.find('\n', pos);
    std::string line = log.substr(pos, end - pos);
    // The prefix is verified here for all tests: a bracket, digits alone, then "] ". In "[17] hi"
    // close is 3, so the message starts at index 5.
    EXPECT_EQ(line.front(), '[');
    auto close = line.find("] ");
    EXPECT_NE(close, std::string::npos);
    for (std::size_t i = 1; i < close; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i])));
    out.push_back(line.substr(close + 2));
    pos = end + 1;
  }
  return out;
}

TEST(LauncherLog, LinesAreBufferedUntilFlushOrSwitch) {
  test::TempDir tmp;
  const fs::path a = tmp / "a/pack", b = tmp / "b/pack";
  append_launcher_log(a, "first");
  append_launcher_log(a, "second");
  EXPECT_EQ(log_of(a), "") << "still buffered";
  flush_launcher_log();
  EXPECT_EQ(messages(log_of(a)), (std::vector<std::string>{"first", "second"}));

  append_launcher_log(a, "third");
  append_launcher_log(b, "other folder");  // closes a's log, writing its buffer
  EXPECT_EQ(messages(log_of(a)), (std::vector<std::string>{"first", "second", "third"}));
  append_launcher_log(a, "fourth");  // reopens a in append mode
  flush_launcher_log();
  EXPECT_EQ(messages(log_of(a)), (std::vector<std::string>{"first", "second", "third", "fourth"}));
  EXPECT_EQ(messages(log_of(b)), (std::vector<std::string>{"other folder"}));
  // Flushed, the log holds its folder no more (Windows keeps an open file's
  // name until it is closed).
  EXPECT_EQ(remove_recursive(tmp / "a"), 0);
  EXPECT_FALSE(fs::exists(tmp / "a"));
}

// "blocker" is a plain file, so no folder can be made under it. The failing append falls between
// two good ones while "kept 1" is still buffered. Both good lines must survive in order, so the
// attempted switch may not drop the open log.
TEST(LauncherLog, UncreatableFolderLosesTheLineAndKeepsTheOpenLog) {
  test::TempDir tmp;
  const fs::path good = tmp / "good";
  write_file_atomic(tmp / "blocker", "not a folder");
  append_launcher_log(good, "kept 1");
  append_launcher_log(tmp / "blocker/pack", "lost");
  append_launcher_log(good, "kept 2");
  flush_launcher_log();
  EXPECT_EQ(messages(log_of(good)), (std::vector<std::string>{"kept 1", "kept 2"}));
  EXPECT_FALSE(fs::exists(tmp / "blocker/pack/launcher.log"));
}

TEST(LauncherLog, ConcurrentAppendsKeepWholeLines) {
  test::TempDir tmp;
  const fs::path dir = tmp / "pack";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) append_launcher_log(dir, "worker " + std::to_string(t) + " line " + std::to_string(i));
    });
  // All workers must be done before the flush, or lines appended after it would be absent from the
  // file.
  for (auto& t : threads) t.join();
  flush_launcher_log();
  auto lines = messages(log_of(dir));
  ASSERT_EQ(lines.size(), 16000u);
  // next[t] is the line number due from worker t. Workers may interleave freely, but the lines of
  // one worker must appear in the order it sent them, with none lost, doubled or torn. The total
  // is 8 * 2000 = 16000.
  std::vector<int> next(8, 0);
  for (const auto& l : lines) {
    // "worker " has seven characters, so the digit is at index 7. This works for one-digit
    // workers, here 0 to 7.
    int t = l[7] - '0';
    EXPECT_EQ(l, "worker " + std::to_string(t) + " line " + std::to_string(next[t]));
    ++next[t];
  }
}

TEST(LauncherLog, MultiLineMessagesAreWrittenUnchanged) {
  test::TempDir tmp;
  append_launcher_log(tmp.path(), "a\nb");
  flush_launcher_log();
  // The raw text is checked, not messages(), because the second line of such a message has no
  // timestamp prefix and would fail there.
  std::string log = log_of(tmp.path());
  EXPECT_TRUE(log.ends_with("] a\nb\n")) << log;
}

TEST(SyncEvent, ConstructorsAndAccess) {
  auto e = SyncEvent::start(3, 99);
  ASSERT_NE(e.get<SyncEvent::Start>(), nullptr);
  EXPECT_EQ(e.get<SyncEvent::Start>()->bytes_total, 99u);
  // Asking for a kind the event does not hold gives null, which is how callers tell the kinds
  // apart.
  EXPECT_EQ(e.get<SyncEvent::Failed>(), nullptr);
  auto [tx, rx] = channel<SyncEvent>();
  tx.send(SyncEvent::failed("x"));
  // The event was sent on this same thread, so it is already queued and no waiting receive is
  // needed.
  EXPECT_EQ(rx.try_recv().value->get<SyncEvent::Failed>()->text, "x");
}

TEST(SyncFailureText, EngineTextsBecomeOneRussianSentence) {
  const std::string manifest = "Не удалось получить манифест сборки";
  const std::string files = "Не удалось скачать файлы сборки";
  // A reason that is recognised follows the step in Russian. An unknown one is dropped, so "some
  // odd failure" leaves the bare step. Where the reason itself begins with the words of the step,
  // as for a refused connection, they are not said twice.
  const struct {
    std::string failure, shown;
  } cases[] = {
      // Texts the sync gives in Russian stay; an engine text after a Russian
      // step becomes the Russian reason.
      {"Не удалось подключиться к серверу: TCP connect failed: Connection refused",
       "Не удалось подключиться к серверу. Возможно, нет интернета или соединение блокируется."},
      {"Не удалось подключиться к серверу: DNS lookup failed: Name or service not known",
       "Не удалось подключиться к серверу: Не удалось определить адрес сервера. Похоже на проблему с DNS у провайдера."},
      {"Не удалось подключиться к серверу: some odd failure", "Не удалось подключиться к серверу"},
      {"Не удалось подготовить Java 17: HTTP 404", "Не удалось подготовить Java 17: Не найдено"},
      {"Не удалось распаковать: архив повреждён", "Не удалось распаковать: архив повреждён"},
      {"отменено", "отменено"},
      {"", ""},
      // A broken manifest, whatever its line and column numbers.
      {"parse manifest JSON: syntax error at line 1 column 404", "Манифест сборки повреждён. Сообщите администрации сервера."},
      {"manifest validation failed: path escapes pack_dir: ../x", "Манифест сборки повреждён. Сообщите администрации сервера."},
      {"path names no file inside the pack: ./", "Манифест сборки повреждён. Сообщите администрации сервера."},
      // The manifest could not be had: the status, or the words of the
      // transport error, never the digits of the address.
      {"manifest: HTTP 503", manifest + ": Сервис временно недоступен"},
      {"manifest: HTTP 404", manifest + ": Не найдено"},
      {"GET http://127.0.0.1:8080/api/launcher/instances/a/manifest: Timeout was reached",
       manifest + ": Превышено время ожидания. Проверьте интернет и попробуйте ещё раз."},
      {"GET http://connect.example:8080/api/launcher/instances/a/manifest: some failure", manifest},
      {"read manifest body: Operation timed out after 180000 milliseconds",
       manifest + ": Превышено время ожидания. Проверьте интернет и попробуйте ещё раз."},
      // The files.
      {"mods/a.jar: HTTP 502", files + ": Сервис временно недоступен"},
      {"mods/a.jar: sha256 mismatch 123abc", files},
      {"mods/a.jar: GET http://127.0.0.1:1/x: Could not connect to server",
       files + ": Не удалось подключиться к серверу. Возможно, нет интернета или соединение блокируется."},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sync_failure_user_text(c.failure), c.shown) << c.failure;
    // GoogleTest allows one stderr capture at a time, so each case must end its own before the
    // next begins.
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The log is checked where a Russian step lost its engine text, since that detail would
    // otherwise be gone. A text shown unchanged has lost nothing.
    if (c.shown != c.failure && c.failure.starts_with("Не удалось"))
      EXPECT_NE(log.find(c.failure), std::string::npos) << "the engine's text is logged: " << log;
  }
}

}  // namespace
}  // namespace ozo
