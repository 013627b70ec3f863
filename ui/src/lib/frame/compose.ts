// The page's composition root: the one place that makes the state, the flows
// and the bridge from a host adapter and says which step each sequence runs.
// Components get what they use from here as properties; none reaches the
// host or a flow by importing a module-level instance.
import type { Host } from '$lib/host';
import { translate } from '$lib/i18n/index.svelte';
import { loadLanguageSupport } from '$lib/editor/languages';
import { activeTabView, createAppState, createEditorFrame, type ActiveTabView, type AppState, type EditorFrame } from './app-state.svelte';
import { createBridgeExecutor } from '$lib/bridge/bridge';
import { createDocuments, type Documents } from '$lib/documents/documents';
import { languageForPath } from '$lib/documents/file-languages';
import type { FrameSteps } from './lifecycle';
import { createSettings, type Settings } from './settings';

export interface App {
  host: Host;
  state: AppState;
  frame: EditorFrame;
  active: ActiveTabView;
  settings: Settings;
  documents: Documents;
  /** What the mount and close sequences, dropped files and bridge requests run. */
  steps: FrameSteps;
}

export function composeApp(host: Host): App {
  const state = createAppState();
  const frame = createEditorFrame();
  const active = activeTabView(state);
  const settings = createSettings({ state, invoke: host.invoke });
  const documents = createDocuments({
    state,
    frame,
    invoke: host.invoke,
    dialogs: { open: host.dialog.open, save: host.dialog.save },
    alert: host.alert,
    translate,
    saveSettings: settings.save,
    prepareLanguage: async (path, length) => {
      await loadLanguageSupport(languageForPath(path), length).catch(() => {});
    }
  });
  const runBridgeRequest = createBridgeExecutor({
    editor: () => frame.editorView,
    activeTab: () => active.tab,
    languageForPath,
    openPath: documents.openPath,
    writeTab: (tab, path, beneathWorkspace) => documents.writeTab(tab, path, false, beneathWorkspace),
    respond: (answer) => host.invoke('mcp_bridge_respond', answer)
  });
  // An assistant acts on the shown tab's text: a text still being read is waited for.
  const executeBridgeRequest = async (id: number, op: string, args: Record<string, unknown>, deadline?: number | null) => {
    await documents.whenShownTextIn();
    await runBridgeRequest(id, op, args, deadline);
  };
  return {
    host,
    state,
    frame,
    active,
    settings,
    documents,
    steps: {
      loadSettings: settings.load,
      restoreSession: documents.restoreSession,
      flushOpenDocuments: documents.flushOpenDocuments,
      confirmUnstoredClose: documents.confirmUnstoredClose,
      openPath: documents.openPath,
      executeBridgeRequest
    }
  };
}
