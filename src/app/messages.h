// Every text the program writes, as Shift-JIS bytes. The readable texts stand
// in messages.cpp, which the compiler encodes to code page 932; no other file
// holds a message.
#ifndef KESTRUNE_APP_MESSAGES_H_
#define KESTRUNE_APP_MESSAGES_H_

#include <string_view>

namespace kestrune::text {

extern const std::string_view kStartLine;  // "Kestrune.exe\n"
extern const std::string_view kEndLine;    // "End\n"
extern const std::string_view kVersionPrefix;  // "Kestrune "
extern const std::string_view kVersion;

// The help: five fixed pieces with the four values between them.
extern const std::string_view kHelp1;
extern const std::string_view kHelp2;
extern const std::string_view kHelp3;
extern const std::string_view kHelp4;
extern const std::string_view kHelp5;

// Fatal messages.
extern const std::string_view kNotEnoughMemory;
extern const std::string_view kNoFile1, kNoFile2, kNoFile3;
extern const std::string_view kDiskError;
extern const std::string_view kCantBackUp;
extern const std::string_view kCantMake1, kCantMake2, kCantMake3;

// Notices of the conversion job.
extern const std::string_view kNotRenewed1, kNotRenewed2;
extern const std::string_view kRenamed1, kRenamed2, kRenamed3, kRenamed4,
    kRenamed5;
extern const std::string_view kDirectoryMade1, kDirectoryMade2,
    kDirectoryMade3, kDirectoryMade4;

// The wrapper's progress line.
extern const std::string_view kProgressFrom;  // "from "
extern const std::string_view kProgressTo;    // " to "

}  // namespace kestrune::text

#endif  // KESTRUNE_APP_MESSAGES_H_
