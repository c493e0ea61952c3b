// IOUtil's check of an NRRD file before ITK reads it. ITK's reader allocates
// what the header claims before it reads a byte of data, turns a NaN spacing
// into 1 without a word, takes a gzip data part whose checksum or length is
// wrong, and leaks inside its gzip code on a truncated part. So the header is
// read here first, and the data the header promises is looked for: a raw part
// must be as long as the claim; a gzip part is inflated through one buffer,
// checksum and length included, and must hold exactly the claim.
//
// The file, and the data file a detached header names, are opened once
// without blocking and read through those descriptors only (never by their
// names again): a FIFO put at a name is refused at once, and the loader hands
// ITK what was checked (vexaIOUtilNrrdCheck.h). Lines are read as the NRRD
// reader reads them (ended by "\n", "\r\n" or a lone "\r"), so that the
// fields checked and the data's place are the reader's.

#include "vexaIOUtilNrrdCheck.h"
#include "vexaIOUtil.h"

#include "vexaException.h"

#include <vexaLog.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa
{
  namespace
  {
    std::atomic<std::uint64_t> g_MaximumDataSize{IOUtil::DefaultMaximumDataSize};

    // A header is text of a few hundred bytes; far more is not a header.
    constexpr std::size_t MaximumHeaderSize = 1 << 20;
    constexpr std::size_t BufferSize = 1 << 16;

    [[noreturn]] void Refuse(const std::string &path, const std::string &why)
    {
      vexaThrow() << "Cannot load \"" << path << "\": " << why;
    }

    /**
     * Refuses the file with a note for developers (which setting of the code
     * governs the limit). The refusal's text is shown to users, who cannot act
     * on a function name, so the note goes into a log record of the refusal
     * only.
     */
    [[noreturn]] void Refuse(const std::string &path, const std::string &why, const std::string &developerNote)
    {
      VEXA_WARN << "Cannot load \"" << path << "\": " << why << " " << developerNote;
      Refuse(path, why);
    }

    std::string Lower(std::string text)
    {
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
      return text;
    }

    std::string Trimmed(const std::string &text)
    {
      const auto first = text.find_first_not_of(" \t\r");
      if (first == std::string::npos)
        return std::string();
      const auto last = text.find_last_not_of(" \t\r");
      return text.substr(first, last - first + 1);
    }

    std::vector<std::string> Words(const std::string &text)
    {
      std::vector<std::string> words;
      std::istringstream in(text);
      std::string word;
      while (in >> word)
        words.push_back(word);
      return words;
    }

    /** A number as the NRRD format writes it ("nan" and "inf" included), whatever the locale. */
    bool ParseNumber(const std::string &text, double &value)
    {
      const char *first = text.c_str();
      const char *last = first + text.size();
      if (first != last && *first == '+')
        ++first;
      const auto result = std::from_chars(first, last, value);
      if (result.ptr != last || first == last)
        return false;
      if (result.ec == std::errc::result_out_of_range)
      {
        // beyond the double range: infinite, or as good as zero, for what this check asks
        const bool negative = *first == '-';
        const bool tiny = text.find_first_of("eE") != std::string::npos &&
                          text.find('-', text.find_first_of("eE")) != std::string::npos;
        value = tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
      }
      return true;
    }

    /** Bytes per value of an NRRD type name; 0 for a name the reader does not support. */
    std::size_t TypeSize(const std::string &type)
    {
      static const std::map<std::string, std::size_t> sizes = {{"signed char", 1},
                                                               {"int8", 1},
                                                               {"int8_t", 1},
                                                               {"uchar", 1},
                                                               {"unsigned char", 1},
                                                               {"uint8", 1},
                                                               {"uint8_t", 1},
                                                               {"short", 2},
                                                               {"short int", 2},
                                                               {"signed short", 2},
                                                               {"signed short int", 2},
                                                               {"int16", 2},
                                                               {"int16_t", 2},
                                                               {"ushort", 2},
                                                               {"unsigned short", 2},
                                                               {"unsigned short int", 2},
                                                               {"uint16", 2},
                                                               {"uint16_t", 2},
                                                               {"int", 4},
                                                               {"signed int", 4},
                                                               {"int32", 4},
                                                               {"int32_t", 4},
                                                               {"uint", 4},
                                                               {"unsigned int", 4},
                                                               {"uint32", 4},
                                                               {"uint32_t", 4},
                                                               {"longlong", 8},
                                                               {"long long", 8},
                                                               {"long long int", 8},
                                                               {"signed long long", 8},
                                                               {"signed long long int", 8},
                                                               {"int64", 8},
                                                               {"int64_t", 8},
                                                               {"ulonglong", 8},
                                                               {"unsigned long long", 8},
                                                               {"unsigned long long int", 8},
                                                               {"uint64", 8},
                                                               {"uint64_t", 8},
                                                               {"float", 4},
                                                               {"double", 8}};
      const auto it = sizes.find(Lower(type));
      return it == sizes.end() ? 0 : it->second;
    }

    /** Axis kinds that describe the values of one pixel, not a place in the image. */
    bool IsComponentKind(const std::string &kind)
    {
      const std::string k = Lower(kind);
      return !(k == "domain" || k == "space" || k == "time" || k == "???" || k == "none");
    }

    struct Header
    {
      std::map<std::string, std::string> fields; ///< field name in lower case -> value
      std::uint64_t dataOffset = 0;              ///< where attached data begins
      bool ended = false;                        ///< a blank line ended the header
      std::uint64_t blankLine = 0;               ///< where the blank line that ended it begins
      std::uint64_t lines = 0;                   ///< the lines read, the blank line included
      /**
       * Where the lines that say where the pixel data is (data file, line
       * skip, byte skip) lie in the header's bytes, their ends included:
       * [first, last).
       */
      std::vector<std::pair<std::uint64_t, std::uint64_t>> placeLines;
    };

    bool IsPlaceField(const std::string &name)
    {
      return name == "data file" || name == "datafile" || name == "line skip" || name == "lineskip" ||
             name == "byte skip" || name == "byteskip";
    }

    /** The header of the file `path` whose bytes `in` reads from their start. */
    Header ReadHeader(const std::string &path, std::istream &in)
    {
      Header header;
      std::string line;
      bool first = true;
      std::uint64_t offset = 0;
      while (true)
      {
        line.clear();
        const std::uint64_t lineStart = offset;
        char c = 0;
        bool newline = false;
        while (in.get(c))
        {
          ++offset;
          // a line ends where the NRRD reader ends it: at "\n", "\r\n" or a lone "\r"
          if (c == '\n' || c == '\r')
          {
            if (c == '\r' && in.peek() == '\n')
            {
              in.get(c);
              ++offset;
            }
            newline = true;
            ++header.lines;
            break;
          }
          line += c;
          if (offset > MaximumHeaderSize)
            Refuse(path, "its header is longer than " + std::to_string(MaximumHeaderSize) +
                           " bytes; it is not an NRRD header.");
        }
        if (!newline && line.empty())
          break; // end of a detached header
        if (first)
        {
          if (line.compare(0, 4, "NRRD") != 0)
            Refuse(path, "the file is not an NRRD image.");
          first = false;
          continue;
        }
        if (line.empty())
        {
          header.ended = true;
          header.blankLine = lineStart;
          break;
        }
        if (line[0] == '#' || line.find(":=") != std::string::npos)
          continue; // comment or key/value pair
        const std::string::size_type colon = line.find(": ");
        if (colon == std::string::npos)
          Refuse(path, "its header line \"" + line.substr(0, 80) + "\" is not a field.");
        const std::string name = Lower(line.substr(0, colon));
        header.fields[name] = Trimmed(line.substr(colon + 2));
        if (IsPlaceField(name))
          header.placeLines.emplace_back(lineStart, offset);
        if (!newline)
          break;
      }
      if (first)
        Refuse(path, "the file is empty.");
      header.dataOffset = offset;
      return header;
    }

    /**
     * Opens a file to be read once and checked by its descriptor: without
     * blocking (a FIFO without a writer opens at once), without making a
     * terminal the program's, closed in a child process. A relative `path`
     * is found in the folder `at` (AT_FDCWD: the working folder).
     */
    int OpenForReading(const std::string &path, int at = AT_FDCWD)
    {
      return ::openat(at, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }

    /**
     * Up to `size` bytes of the open file `fd` from `offset`, fewer only at its
     * end; -1 when a read fails. Leaves the descriptor's position alone.
     */
    ssize_t ReadAt(int fd, std::uint64_t offset, void *buffer, std::size_t size)
    {
      std::size_t done = 0;
      while (done < size)
      {
        const ssize_t n =
          ::pread(fd, static_cast<char *>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
          continue;
        if (n < 0)
          return -1;
        if (n == 0)
          break;
        done += static_cast<std::size_t>(n);
      }
      return static_cast<ssize_t>(done);
    }

    /**
     * The bytes of the open file `fd` that ReadHeader can read: up to the blank
     * line that ends a header, the end of the file, or one byte more than a
     * header may hold (so that ReadHeader refuses a longer one as such).
     */
    std::string HeaderBytes(int fd)
    {
      std::string bytes;
      std::vector<char> buffer(BufferSize);
      while (bytes.size() <= MaximumHeaderSize)
      {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          break;
        const std::size_t searched = bytes.size();
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        // a file that does not begin as an NRRD file has no header to read on for
        if (bytes.compare(0, 4, "NRRD", 0, std::min<std::size_t>(bytes.size(), 4)) != 0)
          break;
        // a blank line follows a line's end: "\n\n", "\n\r" ("\n\r\n" too) or "\r\r" ("\r\r\n" too);
        // looked for only where what came now can end one
        const std::size_t from = searched > 0 ? searched - 1 : 0;
        if (bytes.find("\n\n", from) != std::string::npos || bytes.find("\n\r", from) != std::string::npos ||
            bytes.find("\r\r", from) != std::string::npos)
          break;
      }
      return bytes;
    }

    const std::string *Field(const Header &header, std::initializer_list<const char *> names)
    {
      for (const char *name : names)
      {
        const auto it = header.fields.find(name);
        if (it != header.fields.end())
          return &it->second;
      }
      return nullptr;
    }

    std::int64_t IntegerField(const std::string &path,
                              const Header &header,
                              std::initializer_list<const char *> names,
                              std::int64_t absent)
    {
      const std::string *text = Field(header, names);
      if (!text)
        return absent;
      char *end = nullptr;
      errno = 0;
      const long long value = std::strtoll(text->c_str(), &end, 10);
      if (end == text->c_str() || *end != '\0' || errno == ERANGE)
        Refuse(path, "its field \"" + std::string(*names.begin()) + "\" is not a whole number: \"" + *text + "\".");
      return value;
    }

    /** One axis's space direction: its components (none for "none") and its text as the file writes it. */
    struct SpaceDirection
    {
      std::vector<double> vector;
      std::string text;
    };

    std::vector<SpaceDirection> SpaceDirections(const std::string &path, const std::string &text)
    {
      std::vector<SpaceDirection> directions;
      std::string::size_type at = 0;
      while (true)
      {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string::npos)
          break;
        if (text.compare(at, 4, "none") == 0)
        {
          directions.push_back({{}, "none"});
          at += 4;
          continue;
        }
        if (text[at] != '(')
          Refuse(path, "its space directions \"" + text + "\" cannot be read.");
        const std::string::size_type close = text.find(')', at);
        if (close == std::string::npos)
          Refuse(path, "its space directions \"" + text + "\" cannot be read.");
        std::vector<double> vector;
        std::string item;
        std::istringstream values(text.substr(at + 1, close - at - 1));
        while (std::getline(values, item, ','))
        {
          double v = 0;
          if (!ParseNumber(Trimmed(item), v))
            Refuse(path, "its space directions \"" + text + "\" cannot be read.");
          vector.push_back(v);
        }
        directions.push_back({vector, text.substr(at, close - at + 1)});
        at = close + 1;
      }
      return directions;
    }

    /** A spacing as short as it reads back exactly ("1e-320", "nan", "inf"), whatever the locale. */
    std::string AxisSpacingText(double v)
    {
      char text[64];
      const auto result = std::to_chars(text, text + sizeof text, v);
      return std::string(text, result.ptr);
    }

    /** The spacing of one place axis, and how the header gives it (for the refusal's text). */
    struct AxisSpacing
    {
      std::size_t axis;
      double spacing; // its magnitude
      std::string named;
    };

    /**
     * Spacings that are finite and not zero can still break what is computed
     * from them: a subnormal spacing loses its precision (and its square, as a
     * length is computed from squares, is zero), and an extent or a ratio between two
     * axes that is not finite turns the image's bounds and its drawing into
     * infinities or NaN. Only what arithmetic cannot hold is refused: a
     * spacing of nanometres or of kilometres is a spacing.
     */
    void CheckSpacingArithmetic(const std::string &path,
                                const std::vector<AxisSpacing> &axes,
                                const std::vector<std::uint64_t> &sizes)
    {
      // the spacing at fault is named first, before the extents and ratios it spoils
      for (const AxisSpacing &a : axes)
        if (std::fpclassify(a.spacing) == FP_SUBNORMAL)
          Refuse(path, a.named + " is " + AxisSpacingText(a.spacing) +
                         ", too close to zero to compute with (a subnormal number, below " +
                         AxisSpacingText(std::numeric_limits<double>::min()) + ").");
      for (const AxisSpacing &a : axes)
      {
        const double extent = a.spacing * static_cast<double>(sizes[a.axis]);
        if (!std::isfinite(extent))
          Refuse(path, a.named + " is " + AxisSpacingText(a.spacing) + ": times the axis's size, " +
                         std::to_string(sizes[a.axis]) + ", the extent is beyond the largest number (" +
                         AxisSpacingText(std::numeric_limits<double>::max()) + ").");
      }
      for (const AxisSpacing &large : axes)
        for (const AxisSpacing &small : axes)
          if (!std::isfinite(large.spacing / small.spacing))
            Refuse(path, large.named + " is " + AxisSpacingText(large.spacing) + " and " + small.named + " is " +
                           AxisSpacingText(small.spacing) + ": their ratio is beyond the largest number (" +
                           AxisSpacingText(std::numeric_limits<double>::max()) + ").");
    }

    /** Place axes: their spacing and direction must be finite, not zero, and fit together. */
    void CheckSpacing(const std::string &path, const Header &header, const std::vector<std::uint64_t> &sizes)
    {
      const std::size_t dimension = sizes.size();
      std::vector<bool> component(dimension, false);
      if (const std::string *kinds = Field(header, {"kinds"}))
      {
        const std::vector<std::string> words = Words(*kinds);
        for (std::size_t i = 0; i < dimension && i < words.size(); ++i)
          component[i] = IsComponentKind(words[i]);
      }
      if (const std::string *spacings = Field(header, {"spacings"}))
      {
        const std::vector<std::string> words = Words(*spacings);
        if (words.size() != dimension)
          Refuse(path, "its header gives " + std::to_string(words.size()) + " spacings for " +
                         std::to_string(dimension) + " axes.");
        std::vector<AxisSpacing> axes;
        for (std::size_t i = 0; i < dimension; ++i)
        {
          double v = 0;
          if (!ParseNumber(words[i], v))
            Refuse(path, "its spacing \"" + words[i] + "\" of axis " + std::to_string(i) + " is not a number.");
          if (component[i])
            continue;
          if (!std::isfinite(v) || v == 0.0)
            Refuse(path, "the spacing of axis " + std::to_string(i) + " is " + AxisSpacingText(v) +
                           "; a spacing must be a finite number other than zero.");
          axes.push_back({i, std::abs(v), "the spacing of axis " + std::to_string(i)});
        }
        CheckSpacingArithmetic(path, axes, sizes);
      }
      if (const std::string *text = Field(header, {"space directions"}))
      {
        const auto directions = SpaceDirections(path, *text);
        if (directions.size() != dimension)
          Refuse(path, "its header gives " + std::to_string(directions.size()) + " space directions for " +
                         std::to_string(dimension) + " axes.");
        std::vector<AxisSpacing> axes;
        for (std::size_t i = 0; i < dimension; ++i)
        {
          if (component[i] || directions[i].vector.empty())
            continue;
          // the length as the reader takes it: the root of the summed squares
          double squares = 0;
          bool finite = true;
          for (double v : directions[i].vector)
          {
            finite = finite && std::isfinite(v);
            squares += v * v;
          }
          if (!finite || !std::isfinite(squares) || squares == 0.0)
            Refuse(path, "the space direction of axis " + std::to_string(i) + " is \"" + directions[i].text +
                           "\"; its length, the spacing, must be a finite number other than zero.");
          axes.push_back({i, std::sqrt(squares),
                          "the spacing of axis " + std::to_string(i) + " (the length of its space direction \"" +
                            directions[i].text + "\")"});
        }
        CheckSpacingArithmetic(path, axes, sizes);
      }
    }

    /** The data file that a detached header names, relative to the header's folder. */
    std::string DataFileOf(const std::string &path, const std::string &name)
    {
      const std::vector<std::string> words = Words(name);
      if (name == "LIST" || words.size() > 1)
        Refuse(path, "pixel data spread over several files is not supported.");
      if (!name.empty() && name[0] == '/')
        return name;
      const std::string::size_type slash = path.find_last_of('/');
      return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
    }

    /** The data file that the header names; null when the data is attached. */
    const std::string *DataFileField(const Header &header) { return Field(header, {"data file", "datafile"}); }

    /**
     * The data file `name` that the header at `path` names, opened once in the
     * header's folder `folder` (as `dataPath` says, for the refusal's text)
     * and checked to be a regular file.
     */
    FileDescriptor OpenDataFile(const std::string &path,
                                const std::string &dataPath,
                                int folder,
                                const std::string &name)
    {
      FileDescriptor data(OpenForReading(name.empty() ? "." : name, folder));
      if (data.Get() < 0)
      {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
          Refuse(path, "its data file \"" + dataPath + "\" does not exist.");
        if (error == ENXIO) // a socket
          Refuse(path, "its data file \"" + dataPath + "\" is not a regular file.");
        Refuse(path, "its data file \"" + dataPath + "\" cannot be opened.");
      }
      struct stat info;
      if (::fstat(data.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        Refuse(path, "its data file \"" + dataPath + "\" is not a regular file.");
      return data;
    }

    std::uint64_t SizeOfFile(int fd)
    {
      struct stat info;
      return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    }

    /** Where the data in the open file `fd` begins after skipping `lines` lines from `offset`. */
    std::uint64_t SkipLines(const std::string &path, int fd, std::uint64_t offset, std::int64_t lines)
    {
      // lines end as in the header: at "\n", "\r\n" or a lone "\r"
      std::vector<char> buffer(BufferSize);
      bool afterReturn = false; // the last line ended in "\r": a "\n" right behind it belongs to it
      while (lines > 0 || afterReturn)
      {
        const ssize_t n = ReadAt(fd, offset, buffer.data(), buffer.size());
        if (n <= 0)
          break;
        for (ssize_t i = 0; i < n && (lines > 0 || afterReturn); ++i)
        {
          const char c = buffer[static_cast<std::size_t>(i)];
          if (afterReturn)
          {
            afterReturn = false;
            if (c == '\n')
            {
              ++offset;
              continue;
            }
            if (lines == 0)
              break;
          }
          ++offset;
          if (c == '\n' || c == '\r')
          {
            --lines;
            afterReturn = c == '\r';
          }
        }
      }
      if (lines > 0)
        Refuse(path, "its data ends within the lines that the header says to skip.");
      return offset;
    }

    std::string Bytes(std::uint64_t n) { return std::to_string(n) + " bytes"; }

    /**
     * Inflates the gzip data from `offset` through one buffer; zlib checks each
     * member's CRC-32 and length. Answers the decompressed length; stops and
     * refuses as soon as more than `limit` bytes come out.
     */
    std::uint64_t InflatedLength(const std::string &path, int fd, std::uint64_t offset, std::uint64_t limit)
    {
      // the bytes from `offset` on, as a stream would give them
      bool atEnd = false;
      const auto read = [&](unsigned char *into, std::size_t size) -> uInt {
        const ssize_t n = ReadAt(fd, offset, into, size);
        if (n < 0)
          Refuse(path, "its compressed data cannot be read.");
        offset += static_cast<std::uint64_t>(n);
        atEnd = static_cast<std::size_t>(n) < size;
        return static_cast<uInt>(n);
      };
      z_stream z;
      std::memset(&z, 0, sizeof(z));
      if (inflateInit2(&z, 15 + 16) != Z_OK) // gzip wrapping only
        Refuse(path, "its compressed data cannot be decoded here (zlib failed to start).");
      std::unique_ptr<z_stream, int (*)(z_stream *)> guard(&z, &inflateEnd);
      std::vector<unsigned char> input(BufferSize), output(BufferSize);
      std::uint64_t total = 0;
      bool memberEnded = false;
      bool membersSeen = false;
      while (true)
      {
        if (z.avail_in == 0)
        {
          z.next_in = input.data();
          z.avail_in = read(input.data(), input.size());
          if (z.avail_in == 0)
            break;
        }
        if (memberEnded)
        {
          // another gzip member may follow; anything else is not what a writer leaves there
          if (z.avail_in < 2 && !atEnd)
          {
            // too little to tell: keep the byte and read more behind it
            std::memmove(input.data(), z.next_in, z.avail_in);
            z.next_in = input.data();
            z.avail_in += read(input.data() + z.avail_in, input.size() - z.avail_in);
          }
          if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b)
            Refuse(path, "its compressed data is followed by bytes that are not compressed data.");
          inflateReset(&z);
          memberEnded = false;
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        const int result = inflate(&z, Z_NO_FLUSH);
        total += output.size() - z.avail_out;
        if (total > limit)
          Refuse(path, "its compressed data holds more than the " + Bytes(limit) + " that its header describes.");
        if (result == Z_STREAM_END)
        {
          memberEnded = true;
          membersSeen = true;
          continue;
        }
        if (result == Z_DATA_ERROR)
        {
          const std::string why = z.msg ? z.msg : "";
          if (why.find("incorrect data check") != std::string::npos)
            Refuse(path, "its compressed data is damaged: the CRC does not match.");
          if (why.find("incorrect length check") != std::string::npos)
            Refuse(path, "its compressed data is damaged: the length does not match.");
          Refuse(path, "its compressed data is damaged (" + why + ").");
        }
        if (result == Z_MEM_ERROR)
          Refuse(path, "not enough memory to decode its compressed data.");
        if (result != Z_OK && result != Z_BUF_ERROR)
          Refuse(path, "its compressed data cannot be decoded.");
      }
      if (!memberEnded)
        Refuse(path, membersSeen || total > 0 ? "its compressed data is cut short."
                                              : "its compressed data is missing or cut short.");
      return total;
    }
  }

  void IOUtil::SetMaximumDataSize(std::uint64_t bytes) { g_MaximumDataSize.store(bytes); }

  std::uint64_t IOUtil::GetMaximumDataSize() { return g_MaximumDataSize.load(); }

  std::string IOUtil::NrrdDataFile(const std::string &path)
  {
    // opened once, without waiting for a writer: a FIFO or device is no header, and is not read
    const FileDescriptor file(OpenForReading(path));
    struct stat info;
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
      return std::string();
    try
    {
      std::istringstream in(HeaderBytes(file.Get()));
      const Header header = ReadHeader(path, in);
      const std::string *name = DataFileField(header);
      return name ? DataFileOf(path, *name) : std::string();
    }
    catch (const vexa::Exception &)
    {
      return std::string(); // not a header the loader reads: it refuses the file
    }
  }

  void IOUtil::CheckNrrdFile(const std::string &path) { OpenCheckedNrrdFile(path); }

  CheckedNrrdFile OpenCheckedNrrdFile(const std::string &path)
  {
    // a FIFO or device would block the read or never end; its length cannot be checked either
    CheckedNrrdFile checked;
    // the header is opened in its folder, opened once, where a data file it
    // names is then found: the folder cannot be swapped between the two
    const std::string::size_type slash = path.find_last_of('/');
    const std::string folderName = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    const FileDescriptor folder(::open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
      checked.file = FileDescriptor(OpenForReading(fileName.empty() ? "." : fileName, folder.Get()));
    if (checked.file.Get() < 0)
    {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR)
        Refuse(path, "the file does not exist.");
      if (error == ENXIO) // a socket
        Refuse(path, "it is not a regular file.");
      Refuse(path, "the file cannot be opened.");
    }
    struct stat info;
    if (::fstat(checked.file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
      Refuse(path, "it is not a regular file.");
    const std::string headerBytes = HeaderBytes(checked.file.Get());
    std::istringstream headerStream(headerBytes);
    const Header header = ReadHeader(path, headerStream);

    const std::int64_t dimension = IntegerField(path, header, {"dimension"}, -1);
    if (dimension < 1 || dimension > 16)
      Refuse(path, dimension < 0 ? std::string("its header has no dimension.")
                                 : "its dimension " + std::to_string(dimension) + " is not between 1 and 16.");
    const std::string *typeName = Field(header, {"type"});
    if (!typeName)
      Refuse(path, "its header names no pixel type.");
    const std::size_t typeSize = TypeSize(*typeName);
    if (typeSize == 0)
      Refuse(path, "the pixel type \"" + *typeName + "\" is not supported.");
    const std::string *sizesText = Field(header, {"sizes"});
    if (!sizesText)
      Refuse(path, "its header gives no sizes.");
    const std::vector<std::string> sizes = Words(*sizesText);
    if (sizes.size() != static_cast<std::size_t>(dimension))
      Refuse(path,
             "its header gives " + std::to_string(sizes.size()) + " sizes for " + std::to_string(dimension) + " axes.");
    std::uint64_t values = 1;
    bool overflow = false;
    std::vector<std::uint64_t> axisSizes;
    for (const std::string &s : sizes)
    {
      char *end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(s.c_str(), &end, 10);
      if (s[0] == '-' || end == s.c_str() || *end != '\0' || n == 0 || errno == ERANGE)
        Refuse(path, "its size \"" + s + "\" is not a count of one or more.");
      overflow = overflow || __builtin_mul_overflow(values, n, &values);
      axisSizes.push_back(n);
    }
    std::uint64_t bytes = 0;
    overflow = overflow || __builtin_mul_overflow(values, static_cast<std::uint64_t>(typeSize), &bytes);
    checked.pixelBytes = bytes;
    const std::uint64_t maximum = IOUtil::GetMaximumDataSize();
    if (overflow || bytes > maximum)
      Refuse(path,
             "its header claims " + (overflow ? std::string("more than 2^64 bytes") : Bytes(bytes)) +
               " of pixel data, more than the largest allowed, " + Bytes(maximum) + ".",
             "The largest allowed is set by vexa::IOUtil::SetMaximumDataSize.");

    CheckSpacing(path, header, axisSizes);

    // where the data is
    int dataFd = checked.file.Get();
    std::uint64_t offset = header.dataOffset;
    if (const std::string *name = DataFileField(header))
    {
      checked.data = OpenDataFile(path, DataFileOf(path, *name), folder.Get(), *name);
      dataFd = checked.data.Get();
      offset = 0;
    }
    else if (!header.ended)
    {
      Refuse(path, "its header ends without a blank line and names no data file: the pixel data is missing.");
    }
    const std::uint64_t fileSize = SizeOfFile(dataFd);
    const std::int64_t lineSkip = IntegerField(path, header, {"line skip", "lineskip"}, 0);
    if (lineSkip < 0)
      Refuse(path, "its line skip " + std::to_string(lineSkip) + " is not valid.");
    offset = SkipLines(path, dataFd, offset, lineSkip);
    const std::int64_t byteSkip = IntegerField(path, header, {"byte skip", "byteskip"}, 0);
    if (byteSkip < -1)
      Refuse(path, "its byte skip " + std::to_string(byteSkip) + " is not valid.");

    // The copy of the header that the image reader is given, for it reads a
    // header twice (for the image's description, then with the pixels) and
    // must read the checked one both times: it names the checked data file
    // as /proc/self/fd/N, attached pixels included (the file itself, whose
    // header and blank line the line skip then passes over), with the line
    // and byte skip that were checked.
    const std::uint64_t headerEnd = header.ended ? header.blankLine : header.dataOffset;
    std::uint64_t from = 0;
    for (const auto &[first, last] : header.placeLines)
    {
      checked.header.append(headerBytes, static_cast<std::size_t>(from), static_cast<std::size_t>(first - from));
      from = last;
    }
    checked.header.append(headerBytes, static_cast<std::size_t>(from), static_cast<std::size_t>(headerEnd - from));
    if (checked.header.back() != '\n' && checked.header.back() != '\r')
      checked.header += '\n'; // a detached header's last line, ended by the end of the file
    const std::uint64_t linesSkipped =
      static_cast<std::uint64_t>(lineSkip) + (checked.data.Get() < 0 ? header.lines : 0);
    if (linesSkipped > 0)
      checked.header += "line skip: " + std::to_string(linesSkipped) + "\n";
    if (byteSkip != 0)
      checked.header += "byte skip: " + std::to_string(byteSkip) + "\n";
    checked.header += "data file: /proc/self/fd/" + std::to_string(dataFd) + "\n\n";
    const std::uint64_t available = fileSize > offset ? fileSize - offset : 0;

    const std::string *encodingText = Field(header, {"encoding"});
    if (!encodingText)
      Refuse(path, "its header names no encoding.");
    const std::string encoding = Lower(*encodingText);
    if (encoding == "raw")
    {
      const std::uint64_t needed = byteSkip < 0 ? bytes : bytes + static_cast<std::uint64_t>(byteSkip);
      if ((byteSkip < 0 ? fileSize : available) < needed)
        Refuse(path, "its header claims " + Bytes(bytes) + " of pixel data, the file holds " +
                       Bytes(byteSkip < 0 ? fileSize
                                          : (available > static_cast<std::uint64_t>(byteSkip)
                                               ? available - static_cast<std::uint64_t>(byteSkip)
                                               : 0)) +
                       ".");
    }
    else if (encoding == "gz" || encoding == "gzip")
    {
      if (byteSkip < 0)
        Refuse(path, "a byte skip of -1 is not possible with compressed data.");
      const std::uint64_t expected = bytes + static_cast<std::uint64_t>(byteSkip);
      const std::uint64_t inflated = InflatedLength(path, dataFd, offset, expected);
      if (inflated != expected)
        Refuse(path, "its compressed data holds " + Bytes(inflated) + ", its header claims " + Bytes(expected) + ".");
    }
    else if (encoding == "txt" || encoding == "text" || encoding == "ascii")
    {
      // at least one digit per value and a separator between values
      if (available < 2 * values - 1)
        Refuse(path, "its header claims " + std::to_string(values) + " values, the file holds text for fewer.");
    }
    else if (encoding == "hex")
    {
      if (available / 2 < bytes)
        Refuse(path, "its header claims " + Bytes(bytes) + " of pixel data, the file holds hex digits for fewer.");
    }
    else if (encoding == "bz2" || encoding == "bzip2")
    {
      Refuse(path, "bzip2-compressed pixel data is not supported.");
    }
    else
    {
      Refuse(path, "the encoding \"" + *encodingText + "\" is not known.");
    }
    return checked;
  }
}
