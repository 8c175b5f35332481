/*
 * Reads a 7z archive's header and works out which folder holds each entry's data, how large each
 * stream is, where the packed bytes lie and which folders the library can decode itself. ReadPlan
 * checks the signature and, where the header is itself packed, unpacks it with DecodeHeader;
 * ReadHeader then pairs the entries with the folders that ReadStreams parsed. Parsing goes through
 * a Cursor in file order, so the order of the reads is the format itself. Malformed input throws
 * NoPlan, which ReadFolderPlan turns into an empty result. TruncationOf stands apart, using only
 * the signature header and the file's length.
 */
#include "folder_plan.h"

#include <fcntl.h>
#include <lzma.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "archive_extraction.h"

namespace sevenzip {
namespace {

constexpr std::uint64_t kMaxHeader = 64 << 20;  // packed or unpacked header bytes
constexpr std::uint64_t kMaxFolders = 1 << 20;
constexpr std::uint64_t kMaxCoders = 32;        // coders and streams of one folder
constexpr std::size_t kSignatureSize = 32;

// Property ids of the 7z header.
enum : std::uint64_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEncodedHeader = 0x17,
};

// Any reason to give up planning.
struct NoPlan {};

// The top byte is widened before its shift, because 0x80 or more shifted by 24 does not fit in a
// positive int.
std::uint32_t Le32(const std::uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t Le64(const std::uint8_t* bytes) { return Le32(bytes) | static_cast<std::uint64_t>(Le32(bytes + 4)) << 32; }

// Bounded reading of header bytes.
class Cursor {
 public:
  // Keeps a pointer only, so the bytes must outlive the cursor and the pointers that Bytes
  // returns.
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

  std::uint8_t Byte() {
    if (left_ == 0) throw NoPlan{};
    --left_;
    return *data_++;
  }
  const std::uint8_t* Bytes(std::uint64_t count) {
    if (count > left_) throw NoPlan{};
    const std::uint8_t* start = data_;
    data_ += count;
    left_ -= count;
    return start;
  }
  // 7z's variable-length number: the leading one bits of the first byte count the bytes after it.
  std::uint64_t Number() {
    const std::uint8_t first = Byte();
    std::uint64_t value = 0;
    std::uint8_t mask = 0x80;
    // Following bytes fill the value from the low end, and the bits left in the first byte go on
    // top. For 0x81 0x02 the first pass adds 2, the second finds a zero bit and returns 2 | 1 <<
    // 8, which is 258. A first byte of 0xFF takes eight more bytes and adds nothing itself.
    for (int i = 0; i < 8; ++i, mask >>= 1) {
      if ((first & mask) == 0) return value | (static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i));
      value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
    }
    return value;
  }
  std::size_t Left() const { return left_; }
  // A count of items that take a byte each at least: no more than the bytes left.
  std::uint64_t Count(std::uint64_t limit) { return Bounded(std::min<std::uint64_t>(limit, left_)); }
  std::uint64_t Bounded(std::uint64_t limit) {
    const std::uint64_t value = Number();
    if (value > limit) throw NoPlan{};
    return value;
  }
  void Expect(std::uint64_t id) {
    if (Number() != id) throw NoPlan{};
  }
  std::vector<bool> Bits(std::uint64_t count) {
    // Taken before the vector is allocated, so a count that the header's bytes cannot back fails
    // first. Bits run from the top of each byte: of 10 items, item 0 is 0x80 of the first byte and
    // item 9 is 0x40 of the second.
    const std::uint8_t* bytes = Bytes((count + 7) / 8);
    std::vector<bool> bits(count);
    for (std::uint64_t i = 0; i < count; ++i) bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
    return bits;
  }
  // The CRCs of `count` items, where defined.
  std::vector<std::optional<std::uint32_t>> Digests(std::uint64_t count) {
    // A nonzero first byte means that all items have a CRC and no bit list follows. The CRCs come
    // only for the defined items, with no gaps for the others.
    const std::vector<bool> defined = Byte() ? std::vector<bool>(count, true) : Bits(count);
    std::vector<std::optional<std::uint32_t>> digests(count);
    for (std::uint64_t i = 0; i < count; ++i)
      if (defined[i]) digests[i] = Le32(Bytes(4));
    return digests;
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

// One step of a folder's decoding. It has no count of outputs because ReadFolder turns down a
// coder with more than one, so a coder's index is also its output's index.
struct Coder {
  std::vector<std::uint8_t> id;
  std::vector<std::uint8_t> props;
  std::uint64_t inputs = 1;
  std::uint64_t first_input = 0, first_output = 0;  // in the folder's numbering
};

// A folder as the header describes it: coders wired together, with input_source and packed_inputs
// telling what feeds the inputs. ReadFolder fills in the coders and the wiring; ReadStreams adds
// the sizes, CRCs and streams later, so Size means something only after that.
struct Folder {
  std::vector<Coder> coders;
  std::vector<std::uint64_t> input_source;  // per coder input: the output that feeds it, or kPacked
  std::vector<std::uint64_t> packed_inputs;  // per packed stream in order: the input it feeds
  std::vector<std::uint64_t> unpack_sizes;  // one per coder output
  std::size_t main_output = 0;              // the output no other coder reads
  bool single_lzma = false;                 // one LZMA coder: how headers are packed
  std::vector<std::uint8_t> lzma_props;
  std::uint64_t dictionary = 0;
  std::uint64_t packed_streams = 1;
  // Covers the folder's whole output, so it can stand for a stream's CRC only when the folder
  // holds a single stream.
  std::optional<std::uint32_t> crc;
  std::uint64_t streams = 1;  // entries whose data it holds
  std::vector<std::uint64_t> stream_sizes;
  std::vector<std::optional<std::uint32_t>> stream_crcs;
  std::uint64_t Size() const { return unpack_sizes.at(main_output); }
};

// Above any real output index, as ReadFolder allows at most kMaxCoders outputs.
constexpr std::uint64_t kPacked = ~0ull;

// The length counts too: an id that merely begins with these bytes does not match.
bool Is(const Coder& coder, std::initializer_list<std::uint8_t> id) {
  return std::equal(coder.id.begin(), coder.id.end(), id.begin(), id.end());
}

// Parses one folder: its coders, then the pairs that bind outputs to inputs, then the inputs that
// the packed streams feed. The unpacked sizes stay zero until ReadStreams reads them, since the
// header lists them after the last folder.
Folder ReadFolder(Cursor& in) {
  Folder folder;
  const std::uint64_t coders = in.Bounded(kMaxCoders);
  if (coders == 0) throw NoPlan{};
  std::uint64_t inputs = 0, outputs = 0;
  for (std::uint64_t i = 0; i < coders; ++i) {
    const std::uint8_t flags = in.Byte();
    if (flags & 0xC0) throw NoPlan{};  // alternative methods: never written
    Coder coder;
    // The low four bits give the id's length, 0x10 says that stream counts follow and 0x20 that
    // properties do. So 0x23 is a coder with a three-byte id, one input, one output and
    // properties.
    const std::size_t id_size = flags & 0x0F;
    const std::uint8_t* id = in.Bytes(id_size);
    coder.id.assign(id, id + id_size);
    const bool complex = flags & 0x10;
    coder.inputs = complex ? in.Bounded(kMaxCoders) : 1;
    if ((complex ? in.Bounded(kMaxCoders) : 1) != 1) throw NoPlan{};  // no coder writes two outputs
    if (flags & 0x20) {
      const std::uint64_t props_size = in.Bounded(kMaxHeader);
      const std::uint8_t* props = in.Bytes(props_size);
      coder.props.assign(props, props + props_size);
    }
    // Inputs are numbered across the whole folder: when the first coder has four, the second one's
    // first input is number 4.
    coder.first_input = inputs;
    coder.first_output = outputs;
    inputs += coder.inputs;
    outputs += 1;
    const auto& props = coder.props;
    std::uint64_t window = 0;
    if (Is(coder, {0x21}) && props.size() >= 1)  // LZMA2
      window = props[0] >= 40 ? 0xFFFFFFFFu : static_cast<std::uint64_t>(2 | (props[0] & 1)) << (props[0] / 2 + 11);
    else if ((Is(coder, {3, 1, 1}) || Is(coder, {3, 4, 1})) && props.size() >= 5)  // LZMA, PPMd
      window = Le32(props.data() + 1);
    folder.dictionary = std::max(folder.dictionary, window);
    // DecodeHeader unpacks a packed header only from a folder of this shape.
    if (coders == 1 && Is(coder, {3, 1, 1}) && props.size() == 5) {
      folder.single_lzma = true;
      folder.lzma_props = props;
    }
    folder.coders.push_back(std::move(coder));
  }
  // Only outputs - 1 inputs get bound below, so having at least as many inputs as outputs leaves
  // one or more for packed data.
  if (inputs > kMaxCoders || outputs > kMaxCoders || inputs < outputs) throw NoPlan{};
  folder.input_source.assign(inputs, kPacked);
  std::vector<bool> bound(outputs);
  // Each pair names an input and then the output that feeds it. Neither may be used twice, so
  // exactly one output stays unbound, and that one is the folder's data.
  for (std::uint64_t i = 1; i < outputs; ++i) {
    const std::uint64_t input = in.Bounded(inputs - 1), output = in.Bounded(outputs - 1);
    if (bound[output] || folder.input_source[input] != kPacked) throw NoPlan{};
    folder.input_source[input] = output;
    bound[output] = true;
  }
  // A BCJ2 coder with four inputs and three one-input coders make 7 inputs and 4 outputs; 3 inputs
  // are bound, which leaves 4 packed streams.
  folder.packed_streams = inputs - (outputs - 1);
  if (folder.packed_streams > 1) {
    for (std::uint64_t i = 0; i < folder.packed_streams; ++i) folder.packed_inputs.push_back(in.Bounded(inputs - 1));
  } else {
    // With a single packed stream the header does not name its input: it is the one that no coder
    // feeds.
    const auto free = std::find(folder.input_source.begin(), folder.input_source.end(), kPacked);
    folder.packed_inputs.push_back(static_cast<std::uint64_t>(free - folder.input_source.begin()));
  }
  folder.main_output = static_cast<std::size_t>(std::find(bound.begin(), bound.end(), false) - bound.begin());
  if (folder.main_output == outputs) throw NoPlan{};
  folder.unpack_sizes.resize(outputs);
  return folder;
}

// The stream the packed stream feeding input `input` holds, as it is; nothing when none does.
std::optional<PackedPart> PackedFeeding(const Folder& folder, std::uint64_t input, const std::vector<PackedPart>& packed) {
  // The packed list runs parallel to packed_inputs, so a position found in one serves in the
  // other.
  const auto it = std::find(folder.packed_inputs.begin(), folder.packed_inputs.end(), input);
  if (it == folder.packed_inputs.end()) return std::nullopt;
  return packed[static_cast<std::size_t>(it - folder.packed_inputs.begin())];
}

// What coder `index` of `folder` gives when it is LZMA or LZMA2 over a packed stream.
std::optional<PlannedSource> CoderSource(const Folder& folder, std::size_t index, const std::vector<PackedPart>& packed) {
  const Coder& coder = folder.coders.at(index);
  const bool lzma = Is(coder, {3, 1, 1}) && coder.props.size() == 5, lzma2 = Is(coder, {0x21}) && coder.props.size() == 1;
  // A coder fed by another coder is turned down as well, because SourceReader takes its input
  // straight from the archive.
  if (coder.inputs != 1 || !(lzma || lzma2) || folder.input_source.at(coder.first_input) != kPacked) return std::nullopt;
  const auto part = PackedFeeding(folder, coder.first_input, packed);
  if (!part) return std::nullopt;
  PlannedSource source;
  source.method = lzma ? PlannedSource::Method::kLzma : PlannedSource::Method::kLzma2;
  source.props = coder.props;
  source.packed = *part;
  source.size = folder.unpack_sizes.at(index);  // one output per coder: the coder's index
  return source;
}

// What feeds input `input` of `folder`: a packed stream as it is, or an LZMA or LZMA2 coder over
// one; nothing for anything else.
std::optional<PlannedSource> SourceOf(const Folder& folder, std::uint64_t input, const std::vector<PackedPart>& packed) {
  const std::uint64_t output = folder.input_source.at(input);
  // Looks back one coder at most: CoderSource insists that the coder's own input is packed data.
  if (output != kPacked) return CoderSource(folder, static_cast<std::size_t>(output), packed);
  const auto part = PackedFeeding(folder, input, packed);
  if (!part) return std::nullopt;
  PlannedSource source;
  source.packed = *part;
  source.size = part->size;
  return source;
}

// How this library can decode `folder` itself: an LZMA or LZMA2 coder, alone or under BCJ (x86),
// or BCJ2 over four such sources.
void PlanCoding(const Folder& folder, const std::vector<PackedPart>& packed, PlannedFolder& planned) {
  // Starts at the coder whose output is the folder's data and looks back at what feeds it. The
  // caller must have set planned.size already. An early return leaves planned.coding untouched.
  const Coder& main = folder.coders.at(folder.main_output);
  if (Is(main, {3, 3, 1, 0x1B}) && main.inputs == 4) {
    // The sources keep the order of the coder's inputs, and the coding is set only once all four
    // are found.
    for (std::uint64_t i = 0; i < 4; ++i) {
      const auto source = SourceOf(folder, main.first_input + i, packed);
      if (!source) return;
      planned.bcj2[i] = *source;
    }
    planned.coding = PlannedFolder::Coding::kBcj2;
    return;
  }
  const bool x86 = Is(main, {3, 3, 1, 3}) && main.inputs == 1 && main.props.empty();
  // The count must match exactly, since any further coder would be a step that the chosen decoder
  // does not run.
  if (folder.coders.size() != (x86 ? 2u : 1u)) return;
  const auto source = x86 ? SourceOf(folder, main.first_input, packed) : CoderSource(folder, folder.main_output, packed);
  // The x86 filter does not change the length, so the source below it must give exactly the
  // folder's size.
  if (!source || source->method == PlannedSource::Method::kStored || source->size != planned.size) return;
  planned.coding = source->method == PlannedSource::Method::kLzma ? PlannedFolder::Coding::kLzma
                                                                  : PlannedFolder::Coding::kLzma2;
  planned.x86 = x86;
  planned.props = source->props;
  if (planned.coding == PlannedFolder::Coding::kLzma2) planned.lzma2_dictionary = source->props[0];
}

struct Streams {
  std::uint64_t pack_position = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
};

// Parses the packed streams, the folders and the split of folders into entry streams. Each section
// may be absent but their order is fixed, and id holds the last id read and not yet handled. On
// return each folder has exactly one size and one CRC slot per stream, which ReadHeader relies on.
Streams ReadStreams(Cursor& in) {
  Streams streams;
  std::uint64_t id = in.Number();
  if (id == kPackInfo) {
    streams.pack_position = in.Number();
    streams.pack_sizes.resize(in.Count(kMaxFolders * kMaxCoders));
    for (id = in.Number(); id != kEnd; id = in.Number()) {
      if (id == kSize)
        for (auto& size : streams.pack_sizes) size = in.Number();
      else if (id == kCrc)
        in.Digests(streams.pack_sizes.size());
      else
        throw NoPlan{};
    }
    id = in.Number();
  }
  if (id == kUnpackInfo) {
    in.Expect(kFolder);
    streams.folders.resize(in.Count(kMaxFolders));
    if (in.Byte() != 0) throw NoPlan{};  // folders kept elsewhere: never written
    for (auto& folder : streams.folders) folder = ReadFolder(in);
    in.Expect(kCodersUnpackSize);
    for (auto& folder : streams.folders)
      for (auto& size : folder.unpack_sizes) size = in.Number();
    id = in.Number();
    if (id == kCrc) {
      const auto digests = in.Digests(streams.folders.size());
      for (std::size_t i = 0; i < digests.size(); ++i) streams.folders[i].crc = digests[i];
      id = in.Number();
    }
    if (id != kEnd) throw NoPlan{};
    id = in.Number();
  }
  if (id == kSubStreamsInfo) {
    id = in.Number();
    if (id == kNumUnpackStream) {
      for (auto& folder : streams.folders) folder.streams = in.Bounded(kMaxEntries);
      id = in.Number();
    }
    // Every stream but a folder's last has its size here; the last one takes the rest.
    const bool sized = id == kSize;
    for (auto& folder : streams.folders) {
      if (folder.streams == 0) continue;
      if (folder.streams > 1 && !sized) throw NoPlan{};
      // A folder of 100 bytes with three streams lists 30 and 50, and the last stream gets the
      // remaining 20. A size above the rest throws, so the subtraction cannot wrap.
      std::uint64_t rest = folder.Size();
      for (std::uint64_t i = 1; i < folder.streams; ++i) {
        const std::uint64_t size = sized ? in.Number() : 0;
        if (size > rest) throw NoPlan{};
        rest -= size;
        folder.stream_sizes.push_back(size);
      }
      folder.stream_sizes.push_back(rest);
    }
    if (sized) id = in.Number();
    for (; id != kEnd; id = in.Number()) {
      if (id != kCrc) throw NoPlan{};
      std::uint64_t count = 0;
      // A lone stream that its folder's CRC covers has no digest here. One such folder and one of
      // three streams make a count of 3. The loop below must skip the same folders, or the digests
      // would go to the wrong streams.
      for (const auto& folder : streams.folders) count += folder.streams == 1 && folder.crc ? 0 : folder.streams;
      if (count > kMaxEntries) throw NoPlan{};
      const auto digests = in.Digests(count);
      std::size_t next = 0;
      for (auto& folder : streams.folders)
        if (!(folder.streams == 1 && folder.crc)) {
          folder.stream_crcs.assign(digests.begin() + next, digests.begin() + next + folder.streams);
          next += folder.streams;
        }
    }
    id = in.Number();
  }
  if (id != kEnd) throw NoPlan{};
  // Without substream information each folder holds one stream: all of it.
  for (auto& folder : streams.folders) {
    if (folder.stream_sizes.empty() && folder.streams == 1) folder.stream_sizes.push_back(folder.Size());
    if (folder.streams == 1 && folder.crc) folder.stream_crcs = {folder.crc};
    // Pads the list with undefined CRCs, so that it can be indexed by stream even when the header
    // gave none.
    folder.stream_crcs.resize(folder.streams);
  }
  return streams;
}

std::vector<std::uint8_t> ReadAt(int fd, std::uint64_t offset, std::uint64_t size) {
  struct stat file;
  // Checked before allocating, so a wild size in a header cannot ask for more memory than the file
  // has bytes. Testing the offset first keeps the subtraction from wrapping.
  if (fstat(fd, &file) != 0 || offset > static_cast<std::uint64_t>(file.st_size) ||
      size > static_cast<std::uint64_t>(file.st_size) - offset)
    throw NoPlan{};
  std::vector<std::uint8_t> bytes(size);
  if (!ReadFully(fd, offset, bytes.data(), bytes.size())) throw NoPlan{};
  return bytes;
}

// The header packed as one LZMA stream ("encoded header"), unpacked.
std::vector<std::uint8_t> DecodeHeader(int fd, const Streams& streams) {
  if (streams.folders.size() != 1 || streams.pack_sizes.size() != 1 || !streams.folders[0].single_lzma) throw NoPlan{};
  const Folder& folder = streams.folders[0];
  const std::uint64_t packed_size = streams.pack_sizes[0], size = folder.Size();
  // The size bounds cap each of the two buffers at 64 MiB, and the bound on the position keeps its
  // sum with kSignatureSize from wrapping.
  if (packed_size > kMaxHeader || size > kMaxHeader || streams.pack_position > (1ull << 62)) throw NoPlan{};
  const auto packed = ReadAt(fd, kSignatureSize + streams.pack_position, packed_size);

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, folder.lzma_props.data(), folder.lzma_props.size()) != LZMA_OK)
    throw NoPlan{};
  // A window larger than the output is never used: keep the decoder's memory to the output.
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // A 10,000-byte header with a declared window of 16 MiB gets one of 10,000 bytes; a very small
  // header gets liblzma's minimum.
  if (options->dict_size > size) options->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN));
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret ready = lzma_raw_decoder(&stream, filters);
  free(filters[0].options);
  if (ready != LZMA_OK) throw NoPlan{};
  std::vector<std::uint8_t> header(size);
  stream.next_in = packed.data();
  stream.avail_in = packed.size();
  stream.next_out = header.data();
  stream.avail_out = header.size();
  // One call is enough, as all the input and the room for all the output are there. LZMA_OK passes
  // too once the output is full, since a stream without an end marker has no end to report.
  const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  const bool whole = stream.avail_out == 0;
  lzma_end(&stream);
  if (!whole || (result != LZMA_OK && result != LZMA_STREAM_END)) throw NoPlan{};
  return header;
}

// Parses the header after its leading id and joins its two halves, the folders' streams and the
// list of files. The two must come out even: a data entry without a stream, or a stream without an
// entry, means no plan.
FolderPlan ReadHeader(Cursor& in) {
  std::uint64_t id = in.Number();
  if (id == kArchiveProperties) {
    for (std::uint64_t type = in.Number(); type != kEnd; type = in.Number()) in.Bytes(in.Number());
    id = in.Number();
  }
  Streams streams;
  if (id == kMainStreamsInfo) {
    streams = ReadStreams(in);
    id = in.Number();
  }
  std::vector<bool> empty;
  std::uint64_t files = 0;
  if (id == kFilesInfo) {
    files = in.Bounded(kMaxEntries);
    empty.assign(files, false);
    for (std::uint64_t type = in.Number(); type != kEnd; type = in.Number()) {
      const std::uint64_t size = in.Number();
      // Other properties are skipped by their size; the plan only needs to know which entries have
      // no data.
      if (type != kEmptyStream) {
        in.Bytes(size);
        continue;
      }
      // A cursor of its own keeps the bit list from running past the end of this property.
      Cursor property(in.Bytes(size), size);
      empty = property.Bits(files);
    }
    id = in.Number();
  }
  if (id != kEnd) throw NoPlan{};

  // Entries with data take the folders' streams in order, all of them.
  FolderPlan plan;
  // Entries without data keep -1.
  plan.entry_folder.assign(files, -1);
  std::size_t folder = 0;
  std::uint64_t taken = 0;
  for (std::uint64_t i = 0; i < files; ++i) {
    if (empty[i]) continue;
    // A loop rather than a single step, because a folder may hold no streams. With folders of 2, 0
    // and 1 streams, the first two data entries go to folder 0 and the third passes over folder 1
    // to folder 2.
    while (folder < streams.folders.size() && taken == streams.folders[folder].streams) {
      ++folder;
      taken = 0;
    }
    if (folder == streams.folders.size()) throw NoPlan{};
    const Folder& holder = streams.folders[folder];
    plan.streams.push_back({holder.stream_sizes.at(taken), holder.stream_crcs.at(taken)});
    plan.entry_folder[i] = static_cast<std::int32_t>(folder);
    ++taken;
  }
  // Catches streams left over after the last entry; the loop above has already caught entries left
  // without a stream.
  std::uint64_t total = 0;
  for (const auto& each : streams.folders) total += each.streams;
  if (plan.streams.size() != total) throw NoPlan{};
  // The packed streams lie back to back in folder order, so a running offset finds each one.
  std::uint64_t packed_offset = kSignatureSize + streams.pack_position;
  std::size_t pack_index = 0;
  for (const auto& each : streams.folders) {
    PlannedFolder planned;
    planned.size = each.Size();
    planned.packed_offset = packed_offset;
    if (each.packed_streams > streams.pack_sizes.size() - pack_index) throw NoPlan{};
    std::vector<PackedPart> packed;
    for (std::uint64_t i = 0; i < each.packed_streams; ++i) {
      const std::uint64_t size = streams.pack_sizes[pack_index++];
      // With both at most 2^62, adding them cannot wrap.
      if (size > (1ull << 62) || packed_offset > (1ull << 62)) throw NoPlan{};
      packed.push_back({packed_offset, size});
      planned.packed_size += size;
      packed_offset += size;
    }
    // Needs planned.size, set above, and one packed part for each of the folder's packed inputs.
    PlanCoding(each, packed, planned);
    plan.folders.push_back(planned);
    plan.largest_dictionary = std::max(plan.largest_dictionary, each.dictionary);
  }
  return plan;
}

constexpr std::uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

FolderPlan ReadPlan(int fd) {
  const auto start = ReadAt(fd, 0, kSignatureSize);
  if (std::memcmp(start.data(), kSignature, sizeof kSignature) != 0) throw NoPlan{};
  // The header's offset, at byte 12, counts from the end of the signature header, hence the
  // kSignatureSize added below; its length is at byte 20. A length of zero leaves nothing to plan
  // from.
  const std::uint64_t offset = Le64(&start[12]), size = Le64(&start[20]);
  if (size == 0 || size > kMaxHeader || offset > (1ull << 62)) throw NoPlan{};
  auto header = ReadAt(fd, kSignatureSize + offset, size);
  // Headers are packed once at most by 7-Zip; allow one more level, no further.
  for (int level = 0; level < 2; ++level) {
    Cursor in(header.data(), header.size());
    const std::uint64_t id = in.Number();
    if (id == kHeader) return ReadHeader(in);
    if (id != kEncodedHeader) break;
    // ReadStreams returns copies, and the cursor over the old bytes is not used again, so the
    // buffer can be replaced here.
    header = DecodeHeader(fd, ReadStreams(in));
  }
  throw NoPlan{};
}

}  // namespace

bool ReadFully(int fd, std::uint64_t offset, void* into, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(into);
  while (size > 0) {
    // pread leaves the descriptor's position alone, so several threads can read through one
    // descriptor. It may give fewer bytes than asked, hence the loop; 0 means that the file ended
    // early and counts as failure.
    const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Gives a message only when the file begins like a 7z archive and is shorter than its signature
// header says. A file that cannot be read, another format or a damaged signature header gives
// nothing, so an empty result does not prove the archive whole.
std::optional<std::string> TruncationOf(const char* archive_path) {
  const int fd = open(archive_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat file;
  std::uint8_t start[kSignatureSize] = {};
  const bool sized = fstat(fd, &file) == 0;
  const auto size = sized ? static_cast<std::uint64_t>(file.st_size) : 0;
  const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(size, kSignatureSize));
  const bool read = sized && ReadFully(fd, 0, start, got);
  close(fd);
  // Compares only as many signature bytes as the file has, so a file holding just the first three
  // of them still counts as a truncated archive.
  if (!read || got == 0 || std::memcmp(start, kSignature, std::min(got, sizeof kSignature)) != 0) return std::nullopt;
  if (got < kSignatureSize)
    return "the archive is truncated: " + std::to_string(size) + " bytes, not even its signature header";
  // The header's place, under a CRC of its own: a damaged one says nothing about the length.
  if (crc32(0, start + 12, 20) != Le32(start + 8)) return std::nullopt;
  const std::uint64_t offset = Le64(start + 12), length = Le64(start + 20);
  if (offset > (1ull << 62) || length > (1ull << 62)) return std::nullopt;
  // An offset of 1000 and a length of 200 put the end at 1232, so a file of 1100 bytes is
  // reported. The bounds above keep this sum from wrapping.
  const std::uint64_t end = kSignatureSize + offset + length;
  if (end <= size) return std::nullopt;
  return "the archive is truncated: " + std::to_string(size) + " of its " + std::to_string(end) + " bytes";
}

std::optional<FolderPlan> ReadFolderPlan(const char* archive_path) {
  const int fd = open(archive_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<FolderPlan> plan;
  // The at() calls throw out_of_range on indexes that a header got wrong, and large counts can end
  // in bad_alloc; both mean no plan, just as NoPlan does. Catching them here lets the close below
  // run.
  try {
    plan = ReadPlan(fd);
  } catch (const NoPlan&) {
  } catch (const std::bad_alloc&) {
  } catch (const std::out_of_range&) {
  }
  close(fd);
  return plan;
}

}  // namespace sevenzip
