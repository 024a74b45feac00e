// Fuzzes the journal's on-disk decoders with what a crash or a hand may have left in a
// run's folder. The input is both a file's bytes (header, entries, restores, .summary:
// framed records, perhaps torn) and one payload, which skips the checksum so that the
// decoders themselves are reached. Whatever the bytes:
//   - the records split off a file are whole frames, one after the other from its first
//     byte, and a file cut shorter yields a prefix of them;
//   - a payload that decodes as a header, an entry, a restore or a summary encodes back
//     to exactly its bytes, so that nothing is accepted that did not decode whole;
//   - every payload framed and split again comes back alone and unchanged (an empty one
//     is never a record: zeros left at a file's end would read as such);
//   - what is not read whole is told: a torn tail, or a damaged record numbered right
//     after the whole ones, with whole records after it.
// Any failure aborts, as does any sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/journal/journal_records.h"

namespace {

using namespace quillfen;

void Require(bool holds) {
  if (!holds) std::abort();
}

void DecodesWholeOrNotAtAll(const std::string& payload) {
  RunHeader header;
  if (DecodeHeader(payload, header)) Require(EncodeHeader(header) == payload);
  JournalEntry entry;
  if (DecodeEntry(payload, entry)) Require(EncodeEntry(entry) == payload);
  RestoreRecord restore;
  if (DecodeRestore(payload, restore)) Require(EncodeRestore(restore) == payload);
  RunSummary summary;
  if (DecodeSummary(payload, summary)) Require(EncodeSummary(summary) == payload);
  std::string keptName;
  if (DecodeWithdrawal(payload, keptName)) Require(EncodeWithdrawal(keptName) == payload);
  std::uint64_t index = 0;
  if (DecodeDone(payload, index)) Require(EncodeDone(index) == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> payloads, beyond;
  const RecordsRead read = SplitRecords(bytes, payloads, &beyond);
  std::string frames;
  for (const std::string& payload : payloads) {
    frames += Frame(payload);
    DecodesWholeOrNotAtAll(payload);
  }
  Require(bytes.compare(0, frames.size(), frames) == 0);
  const bool whole = frames.size() == bytes.size();
  Require(whole ? !read.TornTail && read.DamagedRecord == 0
                : read.TornTail != (read.DamagedRecord != 0));
  Require(read.DamagedRecord == 0 || read.DamagedRecord == payloads.size() + 1);
  for (const std::string& payload : beyond) {
    Require(!payload.empty() && bytes.find(Frame(payload), frames.size() + 1) != std::string::npos);
  }

  // Torn at any point (here: halfway), the file keeps only whole records that it had.
  std::vector<std::string> torn;
  SplitRecords(bytes.substr(0, size / 2), torn);
  Require(torn.size() <= payloads.size());
  for (std::size_t i = 0; i < torn.size(); ++i) Require(torn[i] == payloads[i]);

  DecodesWholeOrNotAtAll(bytes);
  std::vector<std::string> again;
  SplitRecords(Frame(bytes), again);
  Require(bytes.empty() ? again.empty() : again.size() == 1 && again[0] == bytes);
  return 0;
}
