// The addresses the page derives from the web application's address.

// The frame's address: the application's address with one query parameter,
// "service", holding the compact JSON of the service record (its keys in the
// order received), form-encoded. A query already in the address gets the
// parameter appended; a fragment stays at the end.
export function frameAddress(app, service) {
  if (typeof app !== 'string') throw new TypeError(`the application address is not text: ${app}`);
  const param = new URLSearchParams({ service: JSON.stringify(service) }).toString();
  const hash = app.indexOf('#');
  const base = hash < 0 ? app : app.slice(0, hash);
  const fragment = hash < 0 ? '' : app.slice(hash);
  let join = '?';
  if (base.includes('?')) join = base.endsWith('?') || base.endsWith('&') ? '' : '&';
  return `${base}${join}${param}${fragment}`;
}

// The service's logo on the application's own web host, or null when the
// address has no such host.
export function logoAddress(app) {
  try {
    const { origin } = new URL(app);
    return origin === 'null' ? null : `${origin}/logo.svg`;
  } catch {
    return null;
  }
}
