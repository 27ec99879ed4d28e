#pragma once
// QSL markers in RMKS1: one token per method, a sent form ("BURO") and a received form ("BURO.R").
// A received form makes the contact confirmed. Markers after the first section marker never count, nor
// do words inside the fields an import carried over ("ADIF_EXTRA:" and "HAMLOG_EXTRA:" to the end of
// RMKS1): an outside value such as QSL_VIA "BURO" is no marker of ours.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::store::logfile::qsl_marks {

// The received forms, in the order the QSL receipt choices are offered.
inline constexpr std::array<std::string_view, 9> METHODS = {
    "BURO.R", "CARD.R", "1way.R", "Direct.R", "LoTW.R", "eQSL.R", "hQSL.R", "QRZ.R", "Other.R"};

// The method's sent form: its name without the final ".R".
std::string_view sent_form(std::string_view method);

// The part of RMKS1 that markers are read from: RMKS1 up to the first "ADIF_EXTRA:" or
// "HAMLOG_EXTRA:".
std::string_view marker_area(std::string_view remarks);

// The markers standing as whole words in the marker area, each case-folded ("BURO.R" -> "buro.r").
std::set<std::string> tokens(std::string_view remarks);
// The same markers as bits, for writers that go through many contacts: read without the expression
// and without allocating when the marker area is ASCII. Bit 2m stands for the received form of
// METHODS[m], bit 2m + 1 for its sent form.
using TokenBits = std::uint32_t;
constexpr TokenBits received_bit(std::size_t method) { return TokenBits{1} << (2 * method); }
constexpr TokenBits sent_bit(std::size_t method) { return TokenBits{1} << (2 * method + 1); }
TokenBits token_bits(std::string_view remarks);

// The same markers as written, in order of appearance, repeats included.
std::vector<std::string_view> occurrences(std::string_view remarks);

// The same markers as written, each distinct text once, ordered without regard to case (ties by
// text): what a record's full text lists as its QSL records.
std::vector<std::string> marker_texts(std::string_view remarks);

// The text with every marker standing as a whole word in it replaced by one blank; unlike tokens(),
// the whole text given is read, so callers pass the part they want cleaned.
std::string blank_markers(std::string_view text);

// The remarks with `addition` appended to the marker area: at the end of RMKS1 (as append_primary)
// when nothing was carried over, else in front of the carried-over fields so that it still counts.
std::string append_marks(std::string_view remarks, std::string_view addition);

// True when RMKS1 holds the received form of any method.
bool has_received(std::string_view remarks);
// False when the remarks cannot hold a received form at all (no "." in them is followed by R or r, as
// every received form ends in ".R"): most contacts are settled by this test alone.
bool may_hold_received(std::string_view remarks);

// "発送/受領済" (BURO.R in RMKS1), "発送済" (BURO) or empty text.
std::string buro_judgement(std::string_view remarks);

struct ReceiptState {
    bool received = false;
    bool sent = false;
    std::string buro;
    bool operator==(const ReceiptState&) const = default;
};

// StorageError "受領方法を選択してください。" for a method that is not exactly one of METHODS.
ReceiptState receipt_state(std::string_view remarks, std::string_view method);

struct Change {
    std::string remarks;
    bool first = false;  // no received marker of any method before: the contact becomes confirmed now
    bool buro = false;   // BURO.R marked where neither BURO nor BURO.R stood before
    bool operator==(const Change&) const = default;
};

// Marks the method as received in the marker area; carried-over fields stay as they are. Same failure
// as receipt_state.
Change change(std::string_view remarks, std::string_view method);

}  // namespace kavlo::store::logfile::qsl_marks
