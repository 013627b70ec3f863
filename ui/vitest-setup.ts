// Shared set-up for component tests.
import { loadLanguageSupport } from './src/lib/components/editor/languages';

// The page loads the language supports before it shows a text that needs
// them; specs build editors directly, so have them in place from the start.
await loadLanguageSupport();
