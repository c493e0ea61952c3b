/*
 * Each ParseXml call builds its own expat parser, points its user data at a Parse record (handler,
 * attribute limit, first failure, unknown encoding name) and feeds the whole buffer in one
 * XML_Parse call. Element and text callbacks pass what expat reads to the handler inside Guard,
 * which keeps the first exception and stops the parser. Declaration and skipped-entity callbacks
 * throw XmlError the same way. Once XML_Parse returns, a kept failure is rethrown first, then an
 * unknown encoding is reported by name, else expat's own error.
 */
#include "vexaXmlReader.h"

#include <expat.h>

#include <climits>
#include <exception>
#include <memory>

namespace vexa
{
  XmlAttributes::XmlAttributes(const char *const *pairs) : m_Pairs(pairs), m_Size(0)
  {
    // `pairs` must end with a null name: {"a","1","b","2",nullptr} gives m_Size 2.
    while (m_Pairs[2 * m_Size] != nullptr)
      ++m_Size;
  }

  const char *XmlAttributes::Find(std::string_view name) const
  {
    // Linear scan in tag order; the first attribute with that name is returned.
    for (std::size_t i = 0; i < m_Size; ++i)
      if (name == m_Pairs[2 * i])
        return m_Pairs[2 * i + 1];
    return nullptr;
  }

  // The empty defaults let a handler override StartElement alone.
  XmlHandler::~XmlHandler() = default;
  void XmlHandler::EndElement(std::string_view, int) {}
  void XmlHandler::Text(std::string_view, int) {}

  XmlError::XmlError(const std::string &reason, int line, int column)
    : std::runtime_error(reason), m_Line(line), m_Column(column)
  {
  }

  namespace
  {
    /** A name from the document, shortened to what a message can show. */
    std::string Shown(const char *text)
    {
      constexpr std::size_t kLongest = 64;
      std::string s(text != nullptr ? text : "");
      if (s.size() > kLongest)
      {
        // cut before a character, never inside one of UTF-8's several bytes
        std::size_t cut = kLongest;
        // A UTF-8 continuation byte is 10xxxxxx. If byte 64 is one, cut steps back to the lead
        // byte, so a 70-byte name keeps fewer than 64 bytes, drops its split character whole, and
        // gains "...".
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
          --cut;
        s = s.substr(0, cut) + "...";
      }
      return s;
    }

    // Appended to every refusal of a declaration.
    const std::string kOwnDeclarations =
      "; a document's own declarations are refused, as they add to it what the file does not show";

    /**
     * The state of one parse. Expat is C: nothing may unwind through it, so
     * each callback catches what it or the handler throws, keeps it, and
     * stops the parser; ParseXml throws it once XML_Parse has returned.
     */
    struct Parse
    {
      XML_Parser parser = nullptr;
      XmlHandler *handler = nullptr;
      int maximumAttributes = 0;
      std::exception_ptr failure;
      std::string unknownEncoding;
      // Set when the doctype starts, read when it ends.
      bool internalSubset = false;

      int Line() const
      {
        const XML_Size line = XML_GetCurrentLineNumber(parser);
        // XML_Size is unsigned and may exceed int; lines past INT_MAX are reported as INT_MAX.
        return line > XML_Size(INT_MAX) ? INT_MAX : static_cast<int>(line);
      }

      // Column 0 means no column is reported, as XmlError's Column() documents.
      [[noreturn]] void Refuse(const std::string &reason) const { throw XmlError(reason, Line(), 0); }

      template <typename F>
      void Guard(F &&f)
      {
        // expat may still call after a stop (the end of an empty element)
        if (failure)
          return;
        try
        {
          f();
        }
        catch (...)
        {
          failure = std::current_exception();
          // XML_FALSE makes the stop final, so XML_Parse returns an error status and ParseXml goes
          // on to rethrow `failure`.
          XML_StopParser(parser, XML_FALSE);
        }
      }

      // `data` is the &p given to XML_SetUserData and XML_SetUnknownEncodingHandler.
      static Parse &Of(void *data) { return *static_cast<Parse *>(data); }
    };

    void XMLCALL OnStart(void *data, const XML_Char *name, const XML_Char **pairs)
    {
      Parse &p = Parse::Of(data);
      p.Guard([&] {
        const XmlAttributes attributes(pairs);
        // Checked before the handler is called, so an oversized element never reaches it.
        if (attributes.Size() > std::size_t(p.maximumAttributes))
          p.Refuse("the element <" + Shown(name) + "> has more than " + std::to_string(p.maximumAttributes) +
                   " attributes");
        p.handler->StartElement(name, attributes, p.Line());
      });
    }

    void XMLCALL OnEnd(void *data, const XML_Char *name)
    {
      Parse &p = Parse::Of(data);
      p.Guard([&] { p.handler->EndElement(name, p.Line()); });
    }

    void XMLCALL OnText(void *data, const XML_Char *text, int length)
    {
      Parse &p = Parse::Of(data);
      // expat's text is not null-terminated, so the view takes its length.
      p.Guard([&] { p.handler->Text(std::string_view(text, std::size_t(length)), p.Line()); });
    }

    void XMLCALL OnDoctypeStart(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int internalSubset)
    {
      // Only recorded; the refusal waits for OnDoctypeEnd, after any declaration inside has been
      // refused by name.
      Parse::Of(data).internalSubset = internalSubset != 0;
    }

    // Refused at its end only when it declared nothing (instructions and
    // comments): a declaration in it is refused by name where it stands.
    void XMLCALL OnDoctypeEnd(void *data)
    {
      Parse &p = Parse::Of(data);
      p.Guard([&] {
        if (p.internalSubset)
          p.Refuse("the document type declaration has an internal subset" + kOwnDeclarations);
      });
    }

    void XMLCALL OnEntity(void *data,
                          const XML_Char *name,
                          int parameterEntity,
                          const XML_Char *,
                          int,
                          const XML_Char *,
                          const XML_Char *,
                          const XML_Char *,
                          const XML_Char *)
    {
      Parse &p = Parse::Of(data);
      p.Guard([&] {
        p.Refuse("the document type declaration declares the " + std::string(parameterEntity ? "parameter " : "") +
                 "entity \"" + Shown(name) + "\"" + kOwnDeclarations +
                 " (the five predefined entities and character references are read)");
      });
    }

    void XMLCALL OnAttributeList(
      void *data, const XML_Char *element, const XML_Char *attribute, const XML_Char *, const XML_Char *, int)
    {
      Parse &p = Parse::Of(data);
      p.Guard([&] {
        p.Refuse("the document type declaration declares the attribute \"" + Shown(attribute) + "\" of <" +
                 Shown(element) + ">" + kOwnDeclarations);
      });
    }

    void XMLCALL OnElementDeclaration(void *data, const XML_Char *name, XML_Content *model)
    {
      Parse &p = Parse::Of(data);
      // Freed before Guard, because Guard returns early once a failure is kept, and the model
      // would then never be freed.
      XML_FreeContentModel(p.parser, model);
      p.Guard([&] {
        p.Refuse("the document type declaration declares the element <" + Shown(name) + ">" + kOwnDeclarations);
      });
    }

    void XMLCALL OnNotation(void *data, const XML_Char *name, const XML_Char *, const XML_Char *, const XML_Char *)
    {
      Parse &p = Parse::Of(data);
      p.Guard(
        [&] { p.Refuse("the document type declaration declares the notation " + Shown(name) + kOwnDeclarations); });
    }

    // A reference to an entity nobody declared: expat passes over it where
    // the document names an outside definition (which it does not read).
    void XMLCALL OnSkippedEntity(void *data, const XML_Char *name, int)
    {
      Parse &p = Parse::Of(data);
      p.Guard([&] {
        p.Refuse("the entity &" + Shown(name) +
                 "; is not declared (the five predefined entities and character references are read)");
      });
    }

    int XMLCALL OnUnknownEncoding(void *data, const XML_Char *name, XML_Encoding *)
    {
      Parse::Of(data).unknownEncoding = Shown(name);
      // Returning an error makes expat fail with XML_ERROR_UNKNOWN_ENCODING; the kept name lets
      // ParseXml name the encoding.
      return XML_STATUS_ERROR;
    }

    struct FreeParser
    {
      // Deleter for the unique_ptr, so the parser is freed on every return and throw.
      void operator()(XML_ParserStruct *parser) const { XML_ParserFree(parser); }
    };
  }

  void ParseXml(const char *bytes, std::size_t size, XmlHandler &handler, int maximumAttributes)
  {
    // XML_Parse takes the length as an int.
    if (size > std::size_t(INT_MAX))
      throw XmlError("the document has more than " + std::to_string(INT_MAX) + " bytes", 0, 0);
    const std::unique_ptr<XML_ParserStruct, FreeParser> parser(XML_ParserCreate(nullptr));
    // XML_ParserCreate returns null when it cannot allocate.
    if (!parser)
      throw std::bad_alloc();
    Parse p;
    p.parser = parser.get();
    p.handler = &handler;
    p.maximumAttributes = maximumAttributes;
    XML_SetUserData(p.parser, &p);
    XML_SetElementHandler(p.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(p.parser, OnText);
    XML_SetDoctypeDeclHandler(p.parser, OnDoctypeStart, OnDoctypeEnd);
    XML_SetEntityDeclHandler(p.parser, OnEntity);
    XML_SetAttlistDeclHandler(p.parser, OnAttributeList);
    XML_SetElementDeclHandler(p.parser, OnElementDeclaration);
    XML_SetNotationDeclHandler(p.parser, OnNotation);
    XML_SetSkippedEntityHandler(p.parser, OnSkippedEntity);
    XML_SetUnknownEncodingHandler(p.parser, OnUnknownEncoding, &p);

    // XML_TRUE marks this buffer as the whole document.
    if (XML_Parse(p.parser, bytes, static_cast<int>(size), XML_TRUE) == XML_STATUS_OK)
      return;
    // A handler's or refusal's exception outranks expat's error code, which after a stop would
    // only say the parse was aborted.
    if (p.failure)
      std::rethrow_exception(p.failure);
    const XML_Error code = XML_GetErrorCode(p.parser);
    const int line = p.Line();
    // expat counts columns from 0; the message counts from 1.
    const XML_Size column = XML_GetCurrentColumnNumber(p.parser) + 1;
    // Only a name kept by OnUnknownEncoding gets the named message; otherwise expat's generic
    // reason is used.
    if (code == XML_ERROR_UNKNOWN_ENCODING && !p.unknownEncoding.empty())
      throw XmlError("the document is in the encoding \"" + p.unknownEncoding +
                       "\", which is not read (UTF-8, UTF-16 and ISO-8859-1 are)",
                     line, 0);
    throw XmlError(std::string("not a well-formed XML file: ") + XML_ErrorString(code), line,
                   column > XML_Size(INT_MAX) ? INT_MAX : static_cast<int>(column));
  }
}
