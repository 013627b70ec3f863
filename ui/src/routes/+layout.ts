// One route, rendered only in the web view.
export const ssr = false;
export const prerender = true;
export const trailingSlash = 'never';
