// sorel1: the MY77 on COM1.
#include "drivers/my77/driver.h"
#include "interface/library.h"

// The linker accepts only one definition of kBuild, so sorel1 and sorel2 cannot share a library.
const ml::my77::Build ml::my77::kBuild = ml::my77::kSorel1;

const ml::BuildTexts ml::library::kTexts = {
    "DLL pour my77 en com1:, par Orvane, le 27 mars 95",
    "MY77 en Com1:",
    "PURE PASCAL asciiz Titre()",
    "indisponible",
};
