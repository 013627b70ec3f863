// A menu shows the option whose value matches, and no option at all when none
// does (a plain select would fall back to its first option).
export function showSelected(select: HTMLSelectElement | null | undefined, value: string): void {
  if (!select) return;
  select.selectedIndex = [...select.options].findIndex((option) => option.value === value);
}
