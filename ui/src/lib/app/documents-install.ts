// The document flows on the real page: the page state, the host and its
// dialogs. Importing this module installs the flows' hooks into the frame.
import { alertNonBlocking, dialog, invoke } from '$lib/host';
import { translate } from '$lib/i18n/index.svelte';
import { loadLanguageSupport } from '$lib/components/editor/languages';
import { appHooks, installAppHooks } from './hooks';
import { createDocuments } from './documents';
import { languageDisplayName, languageForPath } from './documents-model';
import { frame, page } from './page.svelte';

/** The page's document flows; the bridge calls `openPath` and `writeTab` on it. */
export const documents = createDocuments({
  state: page,
  frame,
  invoke,
  dialogs: { open: dialog.open, save: dialog.save },
  alert: alertNonBlocking,
  translate,
  saveSettings: () => appHooks.saveSettings?.(),
  prepareLanguage: async (path, length) => {
    await loadLanguageSupport(languageForPath(path), length).catch(() => {});
  }
});

export function installDocumentHooks(): void {
  installAppHooks({
    restoreSession: documents.restoreSession,
    flushOpenDocuments: documents.flushOpenDocuments,
    confirmUnstoredClose: documents.confirmUnstoredClose,
    newTab: documents.newTab,
    openFilesDialog: documents.openFilesDialog,
    openPath: async (path) => void (await documents.openPath(path)),
    saveActive: documents.saveActive,
    saveAs: documents.saveAs,
    closeTab: documents.closeTab,
    switchTab: documents.switchTab,
    reorderTabs: documents.reorderTabs,
    answerCloseTab: documents.answerCloseTab,
    onEditorChange: documents.onEditorChange,
    onCursorChange: documents.onCursorChange,
    languageForPath,
    languageDisplayName
  });
}

installDocumentHooks();
