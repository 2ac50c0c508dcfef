// vireo1: the TES2730 on COM1.
#include "drivers/tes2730/driver.h"
#include "interface/library.h"

const ml::tes2730::Build ml::tes2730::kBuild = {1};

// \xE8 and \xE9 are single Latin-1 bytes; each escape ends where it does because t and v are not
// hex digits.
const ml::BuildTexts ml::library::kTexts = {
    "DLL pour multim\xE8tre TES2730 en com1:, par Orvane, le 13 f\xE9vrier 98",
    "TES2730 en Com1:",
    "PURE PASCAL asciiz Titre()",
    "indisponible",
};
