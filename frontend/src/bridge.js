// The page's only way to the window: the object `window.native` that the
// window puts into the top frame before any of the page's scripts run. Each
// call answers a Promise; without the object (a plain browser, or a frame)
// every call is rejected, so the page waits on its loading cover.
//
// The methods are those of bridge-methods.json, the one list that both
// windows build `window.native` from too: a name missing there is missing
// here (undefined) as well.
import methods from './bridge-methods.json';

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

const calls = Object.fromEntries(methods.map((method) => [method, () => call(method)]));

/**
 * Data: the UIData record, {app, service: {version: {name, code}, install, open_time, need_update}}.
 * StartDrag: moves the window with the mouse while the primary button stays down.
 */
export const { Data, WindowMinimise, WindowMaximise, WindowUnmaximise, Quit, StartDrag } = calls;
