#pragma once
// The one way XML from outside is read: Expat, streaming, with the text always taken as UTF-8 (an
// XML declaration naming another encoding changes nothing), no document type, no entity declaration,
// no external entity and never the network. Callers decode the bytes to UTF-8 first and check that
// same text with declares() before they parse it.

#include <string>
#include <string_view>
#include <vector>

namespace kavlo::store::kit::xml {

struct Attribute {
    std::string_view name;
    std::string_view value;
};

// Receives the document's events in order. A handler returns false to stop the parse at once.
class Handler {
  public:
    virtual ~Handler() = default;
    virtual bool start(std::string_view name, const std::vector<Attribute>& attributes) = 0;
    virtual bool end(std::string_view name) = 0;
    // Character data of the current element, possibly in several pieces.
    virtual bool text(std::string_view piece) = 0;
};

enum class Outcome {
    ok,
    stopped,    // a handler returned false
    doctype,    // the document has a document type declaration
    entity,     // the document declares an entity
    malformed,  // not well-formed XML; `message` and `line` say where
};

struct Result {
    Outcome outcome = Outcome::ok;
    std::string message;  // Expat's description of a malformed document
    unsigned long line = 0;
};

// True when "<!" followed by optional white space and `keyword` (compared without letter case) stands
// anywhere in the text, e.g. declares(text, "DOCTYPE").
bool declares(std::string_view text, std::string_view keyword);

// Parses UTF-8 text. The events reach the handler only up to the first refusal; a document type or an
// entity declaration is refused as soon as the parser meets it, before anything in it is loaded.
Result parse(std::string_view text, Handler& handler);

}  // namespace kavlo::store::kit::xml
