// Route patterns are written as the client calls them, with `:name` for one
// path segment; fault targets use the same notation.
export function compilePattern(pattern) {
  const names = [];
  const source = pattern.split('/').map((segment) => {
    if (!segment.startsWith(':')) return segment.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    names.push(segment.slice(1));
    return '([^/]+)';
  }).join('/').replace(/\/$/, '');
  const regex = new RegExp(`^${source}/?$`);
  return (path) => {
    const match = regex.exec(path);
    if (!match) return null;
    try {
      return Object.fromEntries(names.map((name, i) => [name, decodeURIComponent(match[i + 1])]));
    } catch {
      return null; // a malformed %-escape names nothing this service holds
    }
  };
}

export function createRouter(routes) {
  const compiled = routes.map((route) => ({ ...route, match: compilePattern(route.pattern) }));
  return {
    // { route, params } for a known method and path; { allowed } when only the path is known.
    find(method, path) {
      const allowed = [];
      for (const route of compiled) {
        const params = route.match(path);
        if (!params) continue;
        if (route.method === method) return { route, params };
        allowed.push(route.method);
      }
      return { allowed };
    },
  };
}
