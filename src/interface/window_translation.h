#pragma once

class QTranslator;

// The window's own texts are English in the source and Russian in
// translations/velm-tarrow_ru.ts, which the build compiles into the
// program. Loads that translation and installs it, with the default
// QLocale of its language (numbers, sizes); false if it fails.
bool install_window_translation(QTranslator& translator);
