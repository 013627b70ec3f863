// One route, rendered only in the web view.
import { localeSettled } from '$lib/i18n/index.svelte';

export const ssr = false;
export const prerender = true;
export const trailingSlash = 'never';

// The first frame is drawn in the system's language, never in English first.
export const load = () => localeSettled();
