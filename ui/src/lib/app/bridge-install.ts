// The bridge on the real page: the page state, the editor view, the document
// flows and the host. Importing this module installs the executor hook.
import { invoke } from '$lib/host';
import { createBridgeExecutor } from './bridge';
import { documents } from './documents-install';
import { languageForPath } from './documents-model';
import { installAppHooks } from './hooks';
import { derived, frame } from './page.svelte';

export const executeBridgeRequest = createBridgeExecutor({
  editor: () => frame.editorView,
  activeTab: () => derived.activeTab,
  languageForPath,
  openPath: documents.openPath,
  writeTab: (tab, path, beneathWorkspace) => documents.writeTab(tab, path, false, beneathWorkspace),
  respond: (answer) => invoke('mcp_bridge_respond', answer)
});

installAppHooks({ executeBridgeRequest });
