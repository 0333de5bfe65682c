#pragma once
// Text tests see the same fonts on every machine: a font configuration of their own that holds only
// the DejaVu fonts of the fonts-dejavu-core package, with the generic families mapped onto them, and
// Liberation Sans of fonts-liberation2, the face the interface asks for before the generic family.
namespace qb::test {

// Points fontconfig at that configuration for the rest of the process. Call it before anything
// lays out text (a text engine made earlier keeps the fonts it found); later calls do nothing.
void pin_test_fonts();

}  // namespace qb::test
