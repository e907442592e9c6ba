// The page's only way to the window: the object `window.native` that the
// window puts into the top frame before any of the page's scripts run. Each
// call answers a Promise; without the object (a plain browser, or a frame)
// every call is rejected, so the page waits on its loading cover.
function call(method) {
  const native = window.native;
  if (!native || typeof native[method] !== 'function') {
    return Promise.reject(new Error(`the window offers no ${method}`));
  }
  try {
    return Promise.resolve(native[method]());
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The UIData record: {app, service: {version: {name, code}, install, open_time, need_update}}. */
export const Data = () => call('Data');
export const WindowMinimise = () => call('WindowMinimise');
export const WindowMaximise = () => call('WindowMaximise');
export const WindowUnmaximise = () => call('WindowUnmaximise');
export const Quit = () => call('Quit');
/** Moves the window with the mouse while the primary button stays down. */
export const StartDrag = () => call('StartDrag');
