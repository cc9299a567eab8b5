// Names of the output files under -o FOLDER. Each input's path is mirrored
// below the folder from the folder all inputs share: `-r help/` writes
// help/C/x.page's text to FOLDER/C/x.page.txt, and files named in one folder
// keep their plain names. A path is taken as written, never resolved: "."
// parts are dropped, "a/.." cancels, a ".." left over (a path that climbs
// above where it starts) becomes "__", and an absolute path is mirrored
// without its leading "/", so that nothing lands outside the folder.
#pragma once

#include <string>
#include <vector>

#include "input_walk.h"

namespace xmlsift_cli {

// For each input, its path below the output folder, without the output's
// suffix: "C/x.page"; standard input is "stdin". Two inputs may still get one
// name (a file named twice); the caller tells them apart.
std::vector<std::string> MirroredNames(const std::vector<InputFile> &inputs);

}  // namespace xmlsift_cli
