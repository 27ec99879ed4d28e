/*
 * Runs one Expat parser over a complete text and turns its callbacks into calls on a Handler.
 * parse() keeps a Context on its stack and hands its address to Expat as user data, from which the
 * callbacks recover it. The first refusal or handler exception is recorded there and stops the
 * parser, and parse() turns that record into a Result or a rethrow once XML_Parse has returned.
 * declares() is a separate search of the raw text that needs no parser.
 */
#include "store/kit/xml.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <new>

#include "store/kit/text.h"

namespace kavlo::store::kit::xml {

namespace {

struct Context {
    XML_Parser parser = nullptr;
    Handler* handler = nullptr;
    Outcome refusal = Outcome::ok;
    std::exception_ptr failure;  // a handler's exception, carried across Expat's C frames
    // Refilled for each start tag to reuse its capacity. The views point into Expat's own memory,
    // so a handler must copy whatever it keeps beyond the call.
    std::vector<Attribute> attributes;

    void stop(Outcome why) {
        // The first reason wins; a later stop cannot overwrite it. XML_FALSE makes the stop final
        // rather than a resumable pause.
        if (refusal == Outcome::ok) refusal = why;
        XML_StopParser(parser, XML_FALSE);
    }

    template <typename F>
    void call(F&& f) {
        // Expat may still deliver a callback after XML_StopParser, for example the end of an empty
        // element, and the handler must not see it.
        if (refusal != Outcome::ok) return;
        try {
            if (!f()) stop(Outcome::stopped);
        } catch (...) {
            // Sets both failure and refusal: the refusal silences later events, while parse()
            // looks at failure first and so rethrows instead of reporting a stop.
            failure = std::current_exception();
            stop(Outcome::stopped);
        }
    }
};

extern "C" {

static void on_start(void* user, const XML_Char* name, const XML_Char** atts) {
    auto* c = static_cast<Context*>(user);
    c->call([&] {
        c->attributes.clear();
        // Expat lists names and values alternately up to a null: a, 1, b, 2, null gives two
        // attributes.
        for (const XML_Char** a = atts; a[0] != nullptr; a += 2) c->attributes.push_back({a[0], a[1]});
        return c->handler->start(name, c->attributes);
    });
}

static void on_end(void* user, const XML_Char* name) {
    auto* c = static_cast<Context*>(user);
    c->call([&] { return c->handler->end(name); });
}

static void on_text(void* user, const XML_Char* s, int length) {
    auto* c = static_cast<Context*>(user);
    // Expat's character data has no terminating null, so the length must go with it.
    c->call([&] { return c->handler->text(std::string_view(s, static_cast<std::size_t>(length))); });
}

static void on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Context*>(user)->stop(Outcome::doctype);
}

static void on_entity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Context*>(user)->stop(Outcome::entity);
}

static int on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                              const XML_Char*) {
    return XML_STATUS_ERROR;
}

}  // extern "C"

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

bool declares(std::string_view s, std::string_view keyword) {
    for (std::size_t at = s.find("<!"); at != std::string_view::npos; at = s.find("<!", at + 1)) {
        std::size_t pos = at + 2;
        // Any white space of the text kit, a superset of XML's, so that no spacing slips through.
        while (pos < s.size()) {
            // next_code_point moves its argument, so a copy is tried and pos stays on the first
            // character that is not white space.
            std::size_t next = pos;
            if (!text::is_space(text::next_code_point(s, next))) break;
            pos = next;
        }
        if (s.size() - pos < keyword.size()) continue;
        if (std::equal(keyword.begin(), keyword.end(), s.begin() + static_cast<std::ptrdiff_t>(pos),
                       [](char k, char c) {
                           const auto upper = [](char x) {
                               return x >= 'a' && x <= 'z' ? static_cast<char>(x - 'a' + 'A') : x;
                           };
                           return upper(k) == upper(c);
                       })) {
            return true;
        }
    }
    return false;
}

Result parse(std::string_view text, Handler& handler) {
    // The encoding given here overrides whatever the document declares: what was checked is parsed.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> owner(XML_ParserCreate("UTF-8"));
    if (!owner) throw std::bad_alloc();
    Context c;
    c.parser = owner.get();
    c.handler = &handler;
    XML_SetUserData(c.parser, &c);
    XML_SetElementHandler(c.parser, on_start, on_end);
    XML_SetCharacterDataHandler(c.parser, on_text);
    XML_SetStartDoctypeDeclHandler(c.parser, on_doctype);
    XML_SetEntityDeclHandler(c.parser, on_entity);
    XML_SetExternalEntityRefHandler(c.parser, on_external_entity);
    XML_SetParamEntityParsing(c.parser, XML_PARAM_ENTITY_PARSING_NEVER);

    // Expat takes an int length: long texts go in pieces.
    constexpr std::size_t PIECE = std::size_t{1} << 30;
    XML_Status status = XML_STATUS_OK;
    std::size_t at = 0;
    // The body runs at least once, so empty text still gets a final call and Expat can report the
    // lack of a root element. A text of 2^30 + 5 bytes goes as 2^30 bytes with last false, then 5
    // with last true.
    do {
        const std::size_t n = std::min(PIECE, text.size() - at);
        const bool last = at + n == text.size();
        status = XML_Parse(c.parser, text.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
        at += n;
    } while (status == XML_STATUS_OK && at < text.size());

    if (c.failure) std::rethrow_exception(c.failure);
    Result result;
    // A stopped parser also makes XML_Parse return an error, so the refusal is tested before the
    // status; otherwise a stop would come out as malformed.
    if (c.refusal != Outcome::ok) {
        result.outcome = c.refusal;
    } else if (status != XML_STATUS_OK) {
        result.outcome = Outcome::malformed;
        result.message = XML_ErrorString(XML_GetErrorCode(c.parser));
        result.line = XML_GetCurrentLineNumber(c.parser);
    }
    return result;
}

}  // namespace kavlo::store::kit::xml
