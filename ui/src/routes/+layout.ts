// One route, rendered only in the web view.
import { localeSettled } from '$lib/i18n/index.svelte';

// The page's scripts are in and evaluated: the first step of the start's user timing.
performance.mark('scripts in');

export const ssr = false;
export const prerender = true;
export const trailingSlash = 'never';

// The first frame is drawn in the system's language, never in English first.
export const load = () => localeSettled();
