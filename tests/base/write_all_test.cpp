#include "base/write_all.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace quillfen {
namespace {

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

std::string ReadToEnd(int fd) {
  std::string got;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// A pipe takes at most its buffer per write: a write of more comes back short and
// must be carried on until every byte is through, in order.
TEST(WriteAll, EveryByteReachesAPipeThatTakesThemInPieces) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{3} * 1024 * 1024 + 17}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string bytes = Pattern(size);
    std::string got;
    std::thread reader([&] { got = ReadToEnd(fds[0]); });
    int error = 0;
    const bool ok =
        WriteAll(fds[1], reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), error);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(ok) << size;
    EXPECT_EQ(error, 0) << size;
    EXPECT_TRUE(got == bytes) << size << " bytes written, " << got.size() << " read";
  }
}

TEST(WriteAll, TheTextFormWritesTheSameBytes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string bytes = Pattern(200000);
  std::string got;
  std::thread reader([&] { got = ReadToEnd(fds[0]); });
  const bool ok = WriteAll(fds[1], bytes);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(got == bytes);
}

TEST(WriteAll, ARefusalGivesItsErrno) {
  // A closed reader: EPIPE (the signal ignored, as the command-line tool does).
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  int error = 0;
  const unsigned char byte = 'x';
  EXPECT_FALSE(WriteAll(fds[1], &byte, 1, error));
  EXPECT_EQ(error, EPIPE);
  errno = 0;
  EXPECT_FALSE(WriteAll(fds[1], "abc"));
  EXPECT_EQ(errno, EPIPE);
  sigaction(SIGPIPE, &old, nullptr);
  close(fds[1]);

  // A descriptor open for reading only.
  const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  error = 0;
  EXPECT_FALSE(WriteAll(readOnly, &byte, 1, error));
  EXPECT_EQ(error, EBADF);
  close(readOnly);
}

// A file size limit lets the first write through short, up to the limit, and refuses
// the next: the caller learns that, and what fitted is on disk.
TEST(WriteAll, AFileSizeLimitCutsTheWriteAndIsReported) {
  char path[] = "/tmp/quillfen-write-all-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 10000;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    const std::string bytes = Pattern(25000);
    int error = 0;
    const bool ok =
        WriteAll(fd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), error);
    _exit(!ok && error == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  lseek(fd, 0, SEEK_SET);
  EXPECT_TRUE(ReadToEnd(fd) == Pattern(25000).substr(0, 10000));
  close(fd);
  unlink(path);
}

}  // namespace
}  // namespace quillfen
