// tansy2: the Metex M-3850 on COM2.
#include "drivers/m3850/driver.h"
#include "interface/library.h"

const ml::m3850::Build ml::m3850::kBuild = {1, 0x2FC};

// Not just tansy1's texts with the digit changed: com2 and Titre here, Com1 and titre there.
const ml::BuildTexts ml::library::kTexts = {
    "DLL pour Metex M-3850 en com2:, par Orvane, le 20 juillet 95",
    "Metex M-3850 en com2:",
    "PURE PASCAL asciiz Titre()",
    "",
};
