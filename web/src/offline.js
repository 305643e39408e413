// offline.js - registers the service worker (sw.js), which keeps a copy of the site so that
// the page opens and runs with the server gone. It is registered once the page has loaded
// and the browser is idle, so that its download of the site never slows the first run.
export function registerOffline() {
  if (!('serviceWorker' in navigator)) return;
  const later = window.requestIdleCallback ?? ((f) => setTimeout(f, 200));
  const register = () => later(() => navigator.serviceWorker.register('sw.js').catch(() => {}));
  if (document.readyState === 'complete') register();
  else addEventListener('load', register, { once: true });
}
