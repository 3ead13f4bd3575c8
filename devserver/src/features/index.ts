// Every feature module of the server, registered in this order.
import type { DemoWorld, ServerContext } from '../context';
import * as accounts from './accounts';
import * as dialogs from './dialogs';
import * as membership from './membership';
import * as messages from './messages';
import * as history from './history';
import * as calls from './calls';
import * as cloudKey from './cloudKey';
import * as secret from './secret';
import * as media from './media';
import * as stories from './stories';
import * as profile from './profile';
import { seedDemoWorld } from '../demo';

interface FeatureModule {
  register(ctx: ServerContext): void;
  seedDemo?(ctx: ServerContext, demo: DemoWorld): void;
}

const modules: FeatureModule[] = [accounts, dialogs, membership, messages, history, calls, cloudKey, secret, media, stories, profile];

export function registerAll(ctx: ServerContext): void {
  for (const m of modules) m.register(ctx);
}

/** Seeds the demo world (idempotent), then lets every module add its own demo data. */
export function seedAll(ctx: ServerContext): void {
  const demo = seedDemoWorld(ctx);
  for (const m of modules) m.seedDemo?.(ctx, demo);
}
