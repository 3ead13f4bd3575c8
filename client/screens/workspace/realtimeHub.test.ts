import { describe, expect, it, vi } from 'vitest';
import { createRealtimeHub } from './realtimeHub';
import { fakeConnection } from './testing/fakeWorkspace';

describe('the workspace side of the connection', () => {
  it('hands subscriptions made before the connection opened to it, and later ones too', () => {
    const hub = createRealtimeHub();
    const early = vi.fn();
    const late = vi.fn();
    hub.pane.on('typing', early);
    const connection = fakeConnection();
    hub.attach(connection);
    hub.on('typing', late);
    connection.fire('typing', { user_id: '10' });
    expect(early).toHaveBeenCalledWith({ user_id: '10' });
    expect(late).toHaveBeenCalledWith({ user_id: '10' });
  });

  it('an unsubscribe removes only its own handler, once; the channel drops every handler of an event', () => {
    const hub = createRealtimeHub();
    const connection = fakeConnection();
    hub.attach(connection);
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = hub.on('typing', first);
    hub.on('typing', second);
    stopFirst();
    stopFirst();
    connection.fire('typing', {});
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    hub.pane.channel().off('typing');
    expect(connection.handlerCount('typing')).toBe(0);
  });

  it('emits and rooms go nowhere before the connection opens; close drops everything', () => {
    const hub = createRealtimeHub();
    hub.pane.emit('typing', {});
    hub.pane.joinRoom('chat:20');
    const connection = fakeConnection();
    const handler = vi.fn();
    hub.on('typing', handler);
    hub.attach(connection);
    hub.pane.joinRoom('chat:20');
    expect(connection.joinRoom).toHaveBeenCalledTimes(1);
    hub.close();
    expect(connection.closed).toBe(true);
    hub.pane.emit('typing', {});
    expect(connection.emit).not.toHaveBeenCalled();
  });
});
