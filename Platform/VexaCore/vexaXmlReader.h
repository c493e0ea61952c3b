#ifndef vexaXmlReader_h
#define vexaXmlReader_h

#include "VexaCoreExports.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexa
{
  /** The attributes of one start tag, in the order of the tag; texts are UTF-8. */
  class VEXACORE_EXPORT XmlAttributes
  {
  public:
    /** `pairs`: name, value, name, value, ..., then a null pointer. */
    explicit XmlAttributes(const char *const *pairs);

    std::size_t Size() const { return m_Size; }
    std::string_view Name(std::size_t i) const { return m_Pairs[2 * i]; }
    std::string_view Value(std::size_t i) const { return m_Pairs[2 * i + 1]; }

    /** The value of the attribute `name`, or a null pointer when the tag has none. */
    const char *Find(std::string_view name) const;

  private:
    const char *const *m_Pairs;
    std::size_t m_Size;
  };

  /**
   * What a document holds, in document order. A handler refuses what it
   * does not take by throwing: ParseXml stops there and passes the exception
   * on unchanged. Lines count from 1. What is passed by reference or view
   * lives for the call only. Called on the thread that calls ParseXml.
   */
  class VEXACORE_EXPORT XmlHandler
  {
  public:
    virtual ~XmlHandler();
    /** `line`: where the start tag begins. */
    virtual void StartElement(std::string_view name, const XmlAttributes &attributes, int line) = 0;
    virtual void EndElement(std::string_view name, int line);
    /** Character data, in pieces of any size (CDATA sections and references included). */
    virtual void Text(std::string_view text, int line);
  };

  /** A document ParseXml refuses: the reason and where, without the file's name. */
  class VEXACORE_EXPORT XmlError : public std::runtime_error
  {
  public:
    XmlError(const std::string &reason, int line, int column);
    int Line() const { return m_Line; }
    /** From 1, where the parser reports one; 0 otherwise. */
    int Column() const { return m_Column; }

  private:
    int m_Line;
    int m_Column;
  };

  /** No element of a file this system writes has more than a dozen attributes. */
  constexpr int DefaultMaximumXmlAttributes = 64;

  /**
   * The one reader of the system's XML files (device configurations, probe
   * files). It reads the bytes with expat, a parser made for hostile input,
   * and gives `handler` what expat reads, so that a check made here sees the
   * document the way the handler does, however it is spelt:
   * - an element with more than `maximumAttributes` attributes is refused
   *   before the handler sees it, naming the element and its line (expat
   *   finds duplicate attributes through a hash: 100,000 attributes on one
   *   element take a tenth of a second to read);
   * - declarations of a document's own are refused by name: the document
   *   type declaration may name an outside definition, which is not read,
   *   but may hold no internal subset (an entity, a default attribute or an
   *   element declaration there would add to the document what the file does
   *   not show), and a reference to an entity that is not declared is refused
   *   too. The five predefined entities and character references are read;
   * - UTF-8 (also as US-ASCII), UTF-16 (byte order mark or declaration) and
   *   ISO-8859-1 are read; a document that declares another encoding is
   *   refused naming it.
   * Anything not well formed is refused with expat's reason, line and column.
   * Throws XmlError, or what the handler threw. Bound the bytes before the
   * call: the parse takes time and memory in proportion to them.
   * Reentrant: each call has a parser of its own.
   */
  VEXACORE_EXPORT void ParseXml(const char *bytes,
                                std::size_t size,
                                XmlHandler &handler,
                                int maximumAttributes = DefaultMaximumXmlAttributes);
}

#endif
