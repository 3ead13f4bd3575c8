// Path patterns of the route table: literal segments, `:name` segments and a final `*`.

export interface CompiledRoute {
  pattern: string;
  segments: Array<{ literal: string } | { param: string }>;
  /** Ends in `*`: matches any further (non-empty) path below the prefix. */
  rest: boolean;
}

export function compileRoute(pattern: string): CompiledRoute {
  const parts = pattern.split('/').filter((p) => p !== '');
  let rest = false;
  if (parts[parts.length - 1] === '*') {
    rest = true;
    parts.pop();
  }
  const segments = parts.map((p) => (p.startsWith(':') ? { param: p.slice(1) } : { literal: p }));
  return { pattern, segments, rest };
}

export class BadPathError extends Error {}

/** Decodes one raw path segment; refuses encodings that would change the path's shape. */
export function decodeSegment(raw: string): string {
  let s: string;
  try {
    s = decodeURIComponent(raw);
  } catch {
    throw new BadPathError('bad_path');
  }
  if (s.includes('\0')) throw new BadPathError('bad_path');
  return s;
}

/**
 * Matches raw (still percent-encoded) path segments. Returns the parameters, or null.
 * The `*` parameter is the rest of the path, each segment decoded; a segment that decodes to a
 * slash, a backslash, "." or ".." is refused so it can never leave the prefix.
 */
export function matchRoute(route: CompiledRoute, rawSegments: string[]): Record<string, string> | null {
  const n = route.segments.length;
  if (route.rest ? rawSegments.length <= n : rawSegments.length !== n) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < n; i++) {
    const seg = route.segments[i];
    const value = decodeSegment(rawSegments[i]);
    if ('literal' in seg) {
      if (value !== seg.literal) return null;
    } else {
      if (value === '') return null;
      params[seg.param] = value;
    }
  }
  if (route.rest) {
    const tail = rawSegments.slice(n).map(decodeSegment);
    for (const part of tail) {
      if (part === '' || part === '.' || part === '..' || part.includes('/') || part.includes('\\')) {
        throw new BadPathError('bad_path');
      }
    }
    params['*'] = tail.join('/');
  }
  return params;
}

/** Number of literal segments: more literal routes win over parameterised ones. */
export function specificity(route: CompiledRoute): number {
  return route.segments.reduce((acc, seg) => acc + ('literal' in seg ? 1 : 0), 0) * 2 + (route.rest ? 0 : 1);
}
