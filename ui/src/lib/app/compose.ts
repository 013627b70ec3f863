// The document flows on the real page: the page state, the host and its
// dialogs. Importing this module installs the flows' hooks into the frame.
import { alertNonBlocking, dialog, invoke } from '$lib/host';
import { translate } from '$lib/i18n/index.svelte';
import { loadLanguageSupport } from '$lib/components/editor/languages';
import { installAppHooks } from './hooks';
import { createDocuments } from './documents';
import { languageForPath } from './documents-model';
import { frame, page } from './page.svelte';
import { saveSettings } from './settings';

/** The page's document flows; the bridge calls `openPath` and `writeTab` on it. */
export const documents = createDocuments({
  state: page,
  frame,
  invoke,
  dialogs: { open: dialog.open, save: dialog.save },
  alert: alertNonBlocking,
  translate,
  saveSettings,
  prepareLanguage: async (path, length) => {
    await loadLanguageSupport(languageForPath(path), length).catch(() => {});
  }
});

export function installDocumentHooks(): void {
  installAppHooks({
    restoreSession: documents.restoreSession,
    flushOpenDocuments: documents.flushOpenDocuments,
    confirmUnstoredClose: documents.confirmUnstoredClose,
    openPath: async (path) => void (await documents.openPath(path))
  });
}

installDocumentHooks();
