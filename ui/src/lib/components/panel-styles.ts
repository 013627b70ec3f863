// The rows, segments and switches of the settings panel and its MCP section
// are styled by one stylesheet, which arrives with the panel's own chunk and
// is put into the page the first time either part is shown.
import panelControls from './panel-controls.css?inline';

let added = false;

export function addPanelControlStyles(): void {
  if (added || typeof document === 'undefined') return;
  added = true;
  const style = document.createElement('style');
  style.dataset.styles = 'panel-controls';
  style.textContent = panelControls;
  document.head.append(style);
}
