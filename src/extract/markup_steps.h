// The markup scanner's steps that both read modes share.
#pragma once

#include "filter/instance.h"

[[nodiscard]] inline bool InComment(const FilterInstance *inst) {
    return (inst->streamFlags & StreamFlagInComment) != 0;
}
// Entered with "!" just read as the first character after "<": opens a
// comment, copies a CDATA section, or gives the two characters after "!" back.
void DeclarationLookAhead(FilterInstance *inst);
// Entered with "-" just read inside a comment: closes it at "-->".
void CommentEndLookAhead(FilterInstance *inst);
