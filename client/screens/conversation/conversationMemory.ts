// What the conversation pane keeps for the workspace's life while it is not shown.
import type { WorkspacePaneContext } from '../workspace/paneContext';
import type { ConversationMemory } from './conversationTypes';

export function createConversationMemory(): ConversationMemory {
  return { hidden: new Set(), decoded: new Set(), searchOpen: false, query: '', places: new Map() };
}

const memories = new WeakMap<WorkspacePaneContext, ConversationMemory>();

/** The conversation memory of a workspace (one per pane context). */
export function conversationMemoryFor(ctx: WorkspacePaneContext): ConversationMemory {
  let memory = memories.get(ctx);
  if (!memory) {
    memory = createConversationMemory();
    memories.set(ctx, memory);
  }
  return memory;
}
