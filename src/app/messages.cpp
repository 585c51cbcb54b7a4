// Compiled with -fexec-charset=CP932: every narrow literal below becomes the
// Shift-JIS bytes of the text as it reads here.
#include "app/messages.h"

namespace kestrune::text {

// A const at namespace scope is private to its file unless first declared extern, so the header
// included above is what lets other files link to these texts.
const std::string_view kStartLine = "Kestrune.exe\n";
const std::string_view kEndLine = "End\n";
const std::string_view kVersionPrefix = "Kestrune ";
// Neither this file nor its header defines the macro; the build has to supply it as a string
// literal.
const std::string_view kVersion = KESTRUNE_VERSION;

// The pieces break off in mid-line, without a newline, so that a value written between them
// completes the line: with ".txt" it reads "target_fileで.txtは省略可能".
const std::string_view kHelp1 =
    "一定の桁数毎に改行します\n"
    "タブはスペース（改行処理位置では改行）に変換し、句読点は禁則処理を行います\n"
    "使い方\n"
    "Kestrune [/option] target_file(s)\n"
    "target_fileで";
// Here: the default extension.
const std::string_view kHelp2 =
    "は省略可能。target_fileのないときは、標準入力。\n"
    "option\n"
    "*.......下層ディレクトリにもアクセスする\n"
    "_.......ワイルドカードをソートする（昇順）\n"
    "^.......ワイルドカードをソートする（降順）\n"
    "~.......標準出力に出力\n"
    "~fname..出力ファイル\n"
    "-fname..出力ファイル（入力ファイルのパスに）（デフォルトは/-";
// Here: the default output pattern.
const std::string_view kHelp3 =
    "）\n"
    "wnn.....１行の桁数をnnに変更する（デフォルトは";
// Here: the line width in force.
const std::string_view kHelp4 =
    "）\n"
    "tnn.....タブの桁数をnnに変更する（デフォルトは";
// Here: the tab width in force.
const std::string_view kHelp5 =
    "）\n"
    "e.......半角英数字の改行禁止\n"
    "s.......半角スペースの直前で改行したときに削除\n"
    "o.......全角英数字の改行禁止\n"
    "k.......全角数字のみの改行禁止\n"
    "a.......全角スペースの直前で改行したときに削除\n"
    "z.......以上の５つの禁則処理\n"
    "?.......ヘルプ\n";

// The fatal texts end without a newline because reportFatal writes one after its last piece; the
// notices further down carry their own.
const std::string_view kNotEnoughMemory = "メモリが足りません。 Not enough memory.";
// The name goes in twice, once for each language: after the first piece and again between the
// second and third.
const std::string_view kNoFile1 = "ファイル ";
const std::string_view kNoFile2 = " がありません。 There is no file ";
const std::string_view kNoFile3 = " on the disk.";
const std::string_view kDiskError = "ディスクが途中でおかしくなりました。 Disk error.";
const std::string_view kCantBackUp = "バックアップファイルが作れません。 Can't bak up.";
const std::string_view kCantMake1 = "ファイル ";
const std::string_view kCantMake2 = " が作れません。 File ";
const std::string_view kCantMake3 = " isn't been able to make.";

// Starts with a space because the file name is written in front of it.
const std::string_view kNotRenewed1 = " は更新しません。 The file ";
const std::string_view kNotRenewed2 = " is not to be renewed.\n";
// Four names fit between the five pieces, in the order old, new, old, new.
const std::string_view kRenamed1 = "従前のファイル ";
const std::string_view kRenamed2 = " は ";
const std::string_view kRenamed3 = " と名を変えました。 Older file ";
const std::string_view kRenamed4 = " has been renamed as ";
const std::string_view kRenamed5 = ".\n";
const std::string_view kDirectoryMade1 = "ディレクトリ ";
// No name belongs between this piece and the next; the second name follows "Directory ".
const std::string_view kDirectoryMade2 = " を作りました。 ";
const std::string_view kDirectoryMade3 = "Directory ";
const std::string_view kDirectoryMade4 = " is made.\n";

const std::string_view kProgressFrom = "from ";
const std::string_view kProgressTo = " to ";

}  // namespace kestrune::text
