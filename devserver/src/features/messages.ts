import type { ServerContext } from '../context';

export function register(_ctx: ServerContext): void {}
