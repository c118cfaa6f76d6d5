#include "Expression"

#include "ExpressionParser"
#include "ExpressionProgram"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

using vantor::ZString;

namespace kiv {

namespace {

// The programs of the texts that this thread evaluated last, each in the slot of its text's
// hash. A template evaluates a few texts many times (a condition on every pass of a loop),
// and a kept program runs without its text being read again. Only short texts are kept, so
// that the slots stay small; a slot's storage is reused when another text takes it.
class ProgramCache {
public:
    static constexpr size_t longestText = 256;

    // The program of text, of at most longestText bytes, compiled now if it is not kept.
    const ExpressionProgram& programOf(std::string_view text, const char* where) {
        Slot& slot = slots[slotOf(text)];
        if (slot.filled && sameText(slot.text, text))
            return slot.program;
        slot.filled = false; // until the text has compiled
        compileExpression(text, where, slot.program);
        slot.text.assign(text);
        slot.filled = true;
        return slot.program;
    }

private:
    static constexpr int slotBits = 6;
    static constexpr size_t slotCount = size_t{1} << slotBits;

    // The slot of text, by a multiplicative hash of its words, whose top bits are the best
    // mixed: a few instructions for a short text, where a general hash of its bytes would
    // cost more than the rest of an evaluation.
    static size_t slotOf(std::string_view text) {
        constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15; // 2^64 over the golden ratio
        std::uint64_t hash = text.size() * multiplier;
        for (size_t offset = 0; offset < text.size(); offset += sizeof(std::uint64_t))
            hash = (hash ^ wordOf(text, offset)) * multiplier;
        hash = (hash ^ hash >> 32) * multiplier; // the high bytes of the last word mixed too
        return static_cast<size_t>(hash >> (64 - slotBits));
    }
    // Whether kept and text hold the same bytes, compared a word at a time: for texts this
    // short, a call of memcmp costs more than the comparison.
    static bool sameText(std::string_view kept, std::string_view text) {
        if (kept.size() != text.size())
            return false;
        for (size_t offset = 0; offset < text.size(); offset += sizeof(std::uint64_t)) {
            if (wordOf(kept, offset) != wordOf(text, offset))
                return false;
        }
        return true;
    }
    // The eight bytes of text from offset, a multiple of eight; the last eight bytes when
    // fewer follow offset (some of them in the word before), and the whole of a shorter text
    // padded with zeros.
    static std::uint64_t wordOf(std::string_view text, size_t offset) {
        std::uint64_t word = 0;
        if (text.size() < sizeof word) {
            for (size_t index = 0; index < text.size(); ++index)
                word |= std::uint64_t{static_cast<unsigned char>(text[index])} << (8 * index);
            return word;
        }
        std::memcpy(&word, text.data() + std::min(offset, text.size() - sizeof word), sizeof word);
        return word;
    }

    struct Slot {
        bool filled = false;
        std::string text;
        ExpressionProgram program;
    };
    std::array<Slot, slotCount> slots;
};

void evaluateExpression(std::string_view text, const ExpressionScope& scope,
                        vantor::MString& result) {
    if (text.size() <= ProgramCache::longestText) {
        // Per thread, so that renders on two threads share nothing.
        thread_local ProgramCache cache;
        return runExpression(cache.programOf(text, scope.where), scope, result);
    }
    ExpressionProgram program;
    compileExpression(text, scope.where, program);
    runExpression(program, scope, result);
}

} // namespace

Expression::Expression(ZString& expression, std::ostream* diagnostics)
    : Expression(expression, ExpressionScope{}, diagnostics) {}

Expression::Expression(ZString& expression, const ExpressionScope& scope,
                       std::ostream* diagnostics) {
    // The whole text, wherever its cursor is.
    const std::string_view text(expression.getData(),
                                static_cast<size_t>(expression.getCursor() - expression.getData()) +
                                    expression.getLength());
    if (diagnostics) {
        *diagnostics << "Expression construction:";
        diagnostics->write(text.data(), static_cast<std::streamsize>(text.size())) << std::endl;
    }
    evaluateExpression(text, scope, *this);
}

} // namespace kiv
