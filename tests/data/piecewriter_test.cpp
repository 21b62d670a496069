// The two-thread piece writer: every piece made once and written at its
// place, each thread's scratch room used by one call at a time, and the first
// failure (of a piece or of a write) ending the work.
#include "data/piecewriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "quem/errors.h"
#include "support/capture.h"

namespace {

using quem::data::PieceWriteResult;
using quem::data::write_pieces;
using quem::test::read_file;
using quem::test::TempDir;

constexpr std::size_t kStride = 1000;

// Piece i's text: its length (the stride, or less for the last piece), each
// byte telling the piece.
std::string piece_of(std::size_t i, std::size_t pieces) {
  std::size_t length = i + 1 == pieces ? 1 + i % kStride : kStride;
  return std::string(length, static_cast<char>('a' + i % 26));
}

struct Counts {
  std::vector<std::atomic<int>> made;
  std::atomic<int> in_use[2] = {0, 0};
  std::atomic<bool> overlapped{false};
  explicit Counts(std::size_t pieces) : made(pieces) {}
};

quem::data::MakePiece maker(Counts &counts, std::size_t pieces, std::size_t failing = SIZE_MAX) {
  return [&counts, pieces, failing](std::size_t i, int worker, char *text, std::size_t *size) {
    if (worker < 0 || worker > 1 || counts.in_use[worker]++ != 0) counts.overlapped = true;
    ++counts.made[i];
    std::string piece = piece_of(i, pieces);
    piece.copy(text, piece.size());
    *size = piece.size();
    --counts.in_use[worker];
    return i == failing ? ERR_CORRUPT_DATA_FILE : 0;
  };
}

TEST(PieceWriter, EveryPieceOnceAtItsPlace) {
  for (std::size_t pieces : {0u, 1u, 2u, 5u, 333u}) {
    SCOPED_TRACE(pieces);
    TempDir dir;
    int fd = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head", 4), 4);
    Counts counts(pieces);
    PieceWriteResult r = write_pieces(fd, 4, pieces, kStride, kStride, maker(counts, pieces));
    ASSERT_EQ(::close(fd), 0);
    EXPECT_EQ(r.code, 0);
    std::string expected = "head";
    for (std::size_t i = 0; i < pieces; ++i) {
      EXPECT_EQ(counts.made[i], 1) << "piece " << i;
      expected += piece_of(i, pieces);
    }
    EXPECT_FALSE(counts.overlapped) << "a worker's room used by two calls at once";
    EXPECT_EQ(read_file(dir.file("out")), expected);
  }
}

TEST(PieceWriter, APieceThatFailsEndsTheWorkWithItsCode) {
  constexpr std::size_t kPieces = 400;
  for (std::size_t failing : {std::size_t{0}, std::size_t{17}, kPieces - 1}) {
    SCOPED_TRACE(failing);
    TempDir dir;
    int fd = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    Counts counts(kPieces);
    PieceWriteResult r =
        write_pieces(fd, 0, kPieces, kStride, kStride, maker(counts, kPieces, failing));
    ::close(fd);
    EXPECT_EQ(r.code, ERR_CORRUPT_DATA_FILE);
    EXPECT_TRUE(r.making);
    EXPECT_EQ(counts.made[failing], 1);
    EXPECT_FALSE(counts.overlapped);
  }
}

TEST(PieceWriter, AWriteThatFailsEndsTheWork) {
  constexpr std::size_t kPieces = 400;
  TempDir dir;
  quem::test::write_file(dir.file("out"), "");
  int fd = ::open(dir.file("out").c_str(), O_RDONLY);  // every write fails
  ASSERT_GE(fd, 0);
  Counts counts(kPieces);
  PieceWriteResult r = write_pieces(fd, 0, kPieces, kStride, kStride, maker(counts, kPieces));
  ::close(fd);
  EXPECT_EQ(r.code, ERR_CANT_WRITE_FILE);
  EXPECT_FALSE(r.making);
  int made = 0;
  for (auto &m : counts.made) made += m;
  // No piece is begun once the write has failed, and no buffer comes free
  // before then: at most the pool's four.
  EXPECT_LE(made, 4);
}

}  // namespace
