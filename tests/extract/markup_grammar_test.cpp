// The markup grammar's table against its step: a byte the table calls plain
// in a context must leave every state of that context as it is, since the
// window's stretch skips it without the step. And the contexts that skip
// nothing are those where the step reads every character.
#include <gtest/gtest.h>

#include <cstring>

#include "extract/markup_grammar.h"

namespace {

using markup_grammar::Action;
using markup_grammar::State;

// Compares field by field, so a field added to State has to be added here as well. Otherwise a
// step that changes it would still count as leaving the state alone.
bool Same(const State &a, const State &b) {
    return a.result == b.result && a.depth == b.depth && a.context == b.context && a.flags == b.flags &&
           a.mayBeText == b.mayBeText && a.valueMayBegin == b.valueMayBegin && a.nested == b.nested &&
           a.opening == b.opening && a.ending == b.ending;
}

template <ReadMode Mode>
void CheckPlainBytesChangeNothing() {
    // Runs through all 256 values of the low eight flag bits, whether or not a real document can
    // bring them about.
    for (uint32_t flags = 0; flags < 0x100; ++flags) {
        for (uint32_t depth : {0u, 1u}) {
            State before;
            markup_grammar::SetFlags<Mode>(before, flags);
            before.depth = depth;
            before.result = 0;
            for (uint32_t c = 0; c < 0x80; ++c) {
                // A shared bit means the byte is not plain in this context and goes to the step,
                // so it may change the state. In a context of Every this skips all bytes, since
                // each has that bit.
                if ((markup_grammar::ByteClasses[c] & before.context) != 0) continue;
                SCOPED_TRACE(testing::Message() << "flags " << flags << " depth " << depth << " byte " << c);
                // A fresh copy for each byte, so that a change made by one does not carry over to
                // the next.
                State after = before;
                EXPECT_EQ(markup_grammar::Step<Mode>(after, c), Action::Next);
                EXPECT_TRUE(Same(before, after));
            }
        }
    }
}

// Repair mode's declarations, whose context follows more than the flags.
void CheckPlainBytesInDeclarationsChangeNothing() {
    using namespace markup_grammar;
    // Tries 4 x 2 x 3 x 4 x 3 = 288 states, each with the 128 ASCII bytes.
    for (uint32_t quotes : {0u, uint32_t{Double}, uint32_t{Single}, uint32_t{Double | Single}})
        for (bool valueMayBegin : {false, true})
            for (Nested nested : {Nested::None, Nested::Comment, Nested::Instruction})
                for (uint8_t opening = 0; opening <= 3; ++opening)
                    for (uint8_t ending = 0; ending <= 2; ++ending) {
                        State before;
                        SetFlags<ReadMode::Repair>(before, InsideDeclaration | quotes);
                        before.valueMayBegin = valueMayBegin;
                        before.nested = nested;
                        before.opening = opening;
                        before.ending = ending;
                        // Must come after the assignments above, because the context is worked out
                        // from those fields and not from the flags alone. Computed earlier, it
                        // would belong to another state and the wrong bytes would be taken as
                        // plain.
                        before.context = DeclarationContext(before);
                        for (uint32_t c = 0; c < 0x80; ++c) {
                            if ((ByteClasses[c] & before.context) != 0) continue;
                            SCOPED_TRACE(testing::Message() << "quotes " << quotes << " nested " << int(nested)
                                                            << " opening " << int(opening) << " ending "
                                                            << int(ending) << " byte " << c);
                            State after = before;
                            EXPECT_EQ(Step<ReadMode::Repair>(after, c), Action::Next);
                            EXPECT_TRUE(Same(before, after));
                        }
                    }
}

// The first two calls cover what the flags alone decide, in both modes. The third adds
// declarations in repair mode only.
TEST(MarkupGrammar, BytesPlainInAContextLeaveTheStateAsItIs) {
    CheckPlainBytesChangeNothing<ReadMode::Exact>();
    CheckPlainBytesChangeNothing<ReadMode::Repair>();
    CheckPlainBytesInDeclarationsChangeNothing();
}

TEST(MarkupGrammar, EveryCharacterGoesToTheStepWhereOneChangesWhatTheNextMeans) {
    using namespace markup_grammar;
    for (uint32_t flags : {uint32_t{First}, uint32_t{AfterEquals}, uint32_t{Double | Single}}) {
        EXPECT_EQ(Contexts<ReadMode::Exact>[flags], Every);
        EXPECT_EQ(Contexts<ReadMode::Repair>[flags], Every);
    }
    EXPECT_EQ(Contexts<ReadMode::Repair>[InsideDeclaration], Every);
    // After a "?" the next character decides whether the instruction ends: ">" closes it and
    // anything else does not. Skipping that character would lose the decision.
    EXPECT_EQ(Contexts<ReadMode::Repair>[InsideInstruction | AfterQuestion], Every);
    // Every only works as "skip nothing" if all 256 table entries carry its bit, the bytes from
    // 0x80 up included. A single entry without it would be passed over in these contexts.
    for (uint32_t c = 0; c < 0x100; ++c) EXPECT_NE(ByteClasses[c] & Every, 0) << c;
}

}  // namespace
