import type { DemoWorld, ServerContext } from './context';

export function seedDemoWorld(_ctx: ServerContext): DemoWorld {
  return { users: [], groupId: 0, channelId: 0 };
}

export function welcomeNewUser(_ctx: ServerContext, _userId: number): void {}
