// tansy1: the Metex M-3850 on COM1.
#include "drivers/m3850/driver.h"
#include "interface/library.h"

// The m3850 binding takes the port selector from here to open and close, and passes it whole to
// each reading.
const ml::m3850::Build ml::m3850::kBuild = {0, 0x3FC};

const ml::BuildTexts ml::library::kTexts = {
    "DLL pour Metex M-3850 en com1:, par Orvane, le 20 juillet 95",
    "Metex M-3850 en Com1:",
    "PURE PASCAL asciiz titre()",
    "",
};
