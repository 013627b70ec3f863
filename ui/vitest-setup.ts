// Shared set-up for component tests.
import { loadLanguageSupport } from './src/lib/editor/languages';
import { loadLocale, supportedLocales } from './src/lib/i18n/index.svelte';

// The page loads the language supports before it shows a text that needs
// them, and a language's texts before it switches to it; specs build editors
// and switch languages directly, so have both in place from the start.
await Promise.all([loadLanguageSupport(), ...supportedLocales.map((l) => loadLocale(l.code))]);
