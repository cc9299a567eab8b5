// Descriptors 0, 1 and 2 as the program found them. A closed one is taken by
// /dev/null at once, so that no file the program opens later becomes its
// standard input, output or error by accident.
#pragma once

namespace xmlsift_cli {

struct StandardDescriptors {
    bool inputClosed = false;
    bool outputClosed = false;
    bool errorClosed = false;
};

// Called first thing in main. A closed standard input gets /dev/null opened
// for writing only and a closed standard output /dev/null for reading only:
// reading the one and writing the other then fail as they would have, with
// "bad file descriptor", instead of reading nothing or writing into nowhere.
StandardDescriptors SecureStandardDescriptors();

}  // namespace xmlsift_cli
