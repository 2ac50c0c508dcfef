// sorel2: the MY77 on COM2.
#include "drivers/my77/driver.h"
#include "interface/library.h"

const ml::my77::Build ml::my77::kBuild = ml::my77::kSorel2;

// Differs from sorel1's texts only in the port digit, 2 for 1, in the first two.
const ml::BuildTexts ml::library::kTexts = {
    "DLL pour my77 en com2:, par Orvane, le 27 mars 95",
    "MY77 en Com2:",
    "PURE PASCAL asciiz Titre()",
    "indisponible",
};
