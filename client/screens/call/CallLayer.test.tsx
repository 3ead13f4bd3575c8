import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OUTCOME_SHOWN_MS, type CallEngine, type CallState } from '../../calls/callEngine';
import { IDLE_CALL_STATE } from '../../calls/callTypes';
import { asStream, device, FakeStream, FakeTrack, fakeWorld, namedError, type FakeWorld } from '../../calls/testing/fakes';
import { ApiError } from '../../core/apiError';
import { HostError } from '../../core/host';
import { fakeDialog, fakePaneContext, type FakePaneContext } from '../workspace/testing/fakePaneContext';
import { CallLayer, callsSlot } from './CallLayer';
import { CALL_FAILED_TEXT, CallWindow, type CallWindowEngine } from './CallWindow';

const ME = '1';
const PEER = '2';
const direct = fakeDialog({ id: '10', title: 'анна', members: `${ME},${PEER}` });
const group = fakeDialog({ id: '11', kind: 'group', title: 'Группа' });

let world: FakeWorld;
let context: FakePaneContext;

// Media elements take only streams of the DOM's own MediaStream class.
Object.setPrototypeOf(FakeStream.prototype, MediaStream.prototype);

beforeEach(() => {
  vi.useFakeTimers();
  world = fakeWorld();
  context = fakePaneContext({ dialogs: [direct, group] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function flush() {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
}

function mount() {
  return render(<CallLayer context={context} services={world.services} />);
}

function invite(kind: 'audio' | 'video') {
  act(() =>
    world.signalling.deliver('call:invite', {
      chanel: `user:${ME}`,
      from: PEER,
      meta: { kind, fromName: 'пётр' },
      call_id: 'c-1',
    }),
  );
}

function slot() {
  const calls = context.getSnapshot().calls;
  if (!calls) throw new Error('the calls slot is not plugged');
  return calls;
}

function layer() {
  return screen.queryByTestId('call-layer');
}

describe('the call window', () => {
  it('rings in the compact layout, stays open on a backdrop click and grows to the video layout on acceptance', async () => {
    mount();
    expect(layer()).toBeNull();
    invite('video');

    expect(layer()?.dataset.layout).toBe('compact');
    expect(screen.getByText('пётр')).toBeTruthy();
    expect(screen.getByText('П')).toBeTruthy();
    expect(screen.getByTestId('call-status').textContent).toBe('Видеозвонок');
    expect(screen.getByRole('button', { name: 'Отклонить' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Выключить микрофон' })).toBeNull();

    // The backdrop closes nothing (Escape declines: see the keys below).
    fireEvent.click(screen.getByTestId('call-backdrop'));
    expect(layer()).not.toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Принять видеозвонок' }));
    await flush();
    expect(layer()?.dataset.layout).toBe('video');
    expect(screen.getByText('Ждём подключение видео…')).toBeTruthy();
    expect(screen.getByTestId('call-status').textContent).toBe('Соединяем…');
    const local = document.querySelector<HTMLVideoElement>('video.qir-call__local');
    expect(local?.muted).toBe(true);
    expect(local?.srcObject).toBe(world.devices.streams[1]);

    const remote = asStream(new FakeStream([new FakeTrack('video')]));
    act(() => world.peer().ontrack?.({ streams: [remote] }));
    const remoteVideo = document.querySelector<HTMLVideoElement>('video.qir-call__remote');
    expect(remoteVideo?.srcObject).toBe(remote);
    // The waiting text stays over the stage until the first picture arrives (a peer without a camera sends none).
    expect(screen.getByText('Ждём подключение видео…')).toBeTruthy();
    Object.defineProperty(remoteVideo, 'videoWidth', { configurable: true, value: 640 });
    fireEvent(remoteVideo!, new Event('resize'));
    expect(screen.queryByText('Ждём подключение видео…')).toBeNull();

    // Once the window goes, its media elements let go of the streams.
    fireEvent.click(screen.getByRole('button', { name: 'Завершить звонок' }));
    expect(layer()).toBeNull();
    expect([local?.srcObject, remoteVideo?.srcObject]).toEqual([null, null]);
  });

  it('shows a refused device under the status and keeps the invitation buttons', async () => {
    mount();
    invite('audio');
    world.devices.fail = () => namedError('NotAllowedError');
    fireEvent.click(screen.getByRole('button', { name: 'Принять звонок' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(
      'Нет доступа к микрофону. Разреши доступ для QIR Desktop в Windows и браузерном окне WebView.',
    );
    expect(screen.getByRole('button', { name: 'Принять звонок' })).toBeTruthy();
  });

  it('turns the microphone button amber with the crossed icon while it is off', async () => {
    mount();
    invite('video');
    fireEvent.click(screen.getByRole('button', { name: 'Принять видеозвонок' }));
    await flush();
    const button = () => screen.getByTestId('call-microphone');
    expect(button().className).toContain('qir-call__button--device');
    fireEvent.click(button());
    expect(button().className).toContain('qir-call__button--off');
    expect(button().getAttribute('aria-label')).toBe('Включить микрофон');
    fireEvent.click(button());
    expect(button().className).toContain('qir-call__button--device');
    expect(screen.getByRole('button', { name: 'Выключить камеру' })).toBeTruthy();
  });

  it('keeps Tab among its buttons', () => {
    mount();
    invite('audio');
    const decline = screen.getByRole('button', { name: 'Отклонить' });
    const accept = screen.getByRole('button', { name: 'Принять звонок' });
    expect(document.activeElement).toBe(accept);
    fireEvent.keyDown(accept, { key: 'Tab' });
    expect(document.activeElement).toBe(decline);
    fireEvent.keyDown(decline, { key: 'Tab' });
    expect(document.activeElement).toBe(accept);
    fireEvent.keyDown(accept, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(decline);
    fireEvent.keyDown(decline, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(accept);
  });

  it.each([
    ['declined', (callId: string) => world.signalling.deliver('call:reject', { call_id: callId }), 'Звонок отклонён'],
    [
      'refused as busy',
      (callId: string) => world.signalling.deliver('call:update', { call_id: callId, state: 'ended', error: 'busy' }),
      'Занято',
    ],
    [
      'unanswered',
      () => {
        vi.advanceTimersByTime(25_000);
      },
      'Нет ответа',
    ],
  ])('a call %s says so for 2000 ms without buttons, then the window closes', async (_name, end, text) => {
    mount();
    act(() => slot().startCall(direct, false));
    await flush();
    const callId = String(world.signalling.last('call:invite')?.call_id);
    act(() => {
      end(callId);
    });
    expect(screen.getByTestId('call-status').textContent).toBe(text);
    expect(screen.getByText('анна')).toBeTruthy();
    expect(screen.queryAllByRole('button')).toEqual([]);
    act(() => {
      vi.advanceTimersByTime(1999);
    });
    expect(layer()).not.toBeNull();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(layer()).toBeNull();
    expect(slot().canCall(direct)).toBe(true);
  });

  it('declining closes the window', () => {
    mount();
    invite('audio');
    fireEvent.click(screen.getByRole('button', { name: 'Отклонить' }));
    expect(layer()).toBeNull();
    expect(world.signalling.events()).toEqual(['call:reject']);
  });
});

describe('keys and focus', () => {
  it('an invitation takes the focus to «Принять»; Enter accepts', async () => {
    mount();
    invite('audio');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Принять звонок' }));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Enter' });
    await flush();
    expect(world.signalling.events()).toEqual(['call:accept']);
  });

  it('Enter on «Отклонить» is left to the button', async () => {
    mount();
    invite('audio');
    fireEvent.keyDown(screen.getByRole('button', { name: 'Отклонить' }), { key: 'Enter' });
    await flush();
    expect(world.signalling.events()).toEqual([]);
  });

  it('Escape declines an invitation and does nothing in a call', async () => {
    mount();
    invite('video');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(world.signalling.events()).toEqual(['call:reject']);
    expect(layer()).toBeNull();

    act(() => slot().startCall(direct, true));
    await flush();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(world.signalling.events()).toEqual(['call:reject', 'call:invite']);
    expect(layer()).not.toBeNull();
  });

  it.each([
    ['Ctrl+D in the Latin layout', { code: 'KeyD', key: 'd', ctrlKey: true }, 'call-microphone', true],
    ['Ctrl+D in the Russian layout', { code: 'KeyD', key: 'в', ctrlKey: true }, 'call-microphone', true],
    ['Ctrl+E in the Russian layout', { code: 'KeyE', key: 'у', ctrlKey: true }, 'call-camera', true],
    ['Ctrl+Shift+D', { code: 'KeyD', key: 'D', ctrlKey: true, shiftKey: true }, 'call-microphone', false],
    ['Ctrl+Alt+E', { code: 'KeyE', key: 'e', ctrlKey: true, altKey: true }, 'call-camera', false],
    ['D without Ctrl', { code: 'KeyD', key: 'd' }, 'call-microphone', false],
    ['Ctrl+В on another physical key', { code: 'KeyL', key: 'в', ctrlKey: true }, 'call-microphone', false],
  ])('%s in a video call: toggles %s = %s', async (_name, keys, testId, toggles) => {
    mount();
    act(() => slot().startCall(direct, true));
    await flush();
    const button = screen.getByTestId(testId);
    fireEvent.keyDown(document.body, keys);
    expect(button.className).toContain(toggles ? 'qir-call__button--off' : 'qir-call__button--device');
  });

  it('Ctrl+E does nothing in a voice call', async () => {
    mount();
    invite('audio');
    fireEvent.click(screen.getByRole('button', { name: 'Принять звонок' }));
    await flush();
    const event = fireEvent.keyDown(document.body, { code: 'KeyE', key: 'e', ctrlKey: true });
    expect(event).toBe(true);
    fireEvent.keyDown(document.body, { code: 'KeyD', key: 'd', ctrlKey: true });
    expect(screen.getByTestId('call-microphone').className).toContain('qir-call__button--off');
  });

  it('gives the focus back where it was when the call is over', async () => {
    const before = document.createElement('button');
    document.body.append(before);
    before.focus();
    try {
      mount();
      invite('audio');
      expect(document.activeElement).not.toBe(before);
      act(() => world.signalling.deliver('call:cancel', { call_id: 'c-1' }));
      // The missed call is said for a moment, then the window goes.
      expect(screen.getByTestId('call-status').textContent).toBe('Пропущенный звонок');
      act(() => {
        vi.advanceTimersByTime(OUTCOME_SHOWN_MS);
      });
      expect(layer()).toBeNull();
      expect(document.activeElement).toBe(before);
    } finally {
      before.remove();
    }
  });

  it('names every control in Russian', async () => {
    mount();
    const names = () => screen.queryAllByRole('button').map((button) => button.getAttribute('aria-label') ?? '');
    invite('video');
    const seen = [...names()];
    fireEvent.click(screen.getByRole('button', { name: 'Принять видеозвонок' }));
    await flush();
    seen.push(...names());
    fireEvent.click(screen.getByTestId('call-microphone'));
    fireEvent.click(screen.getByTestId('call-camera'));
    seen.push(...names());
    expect(seen).toHaveLength(10);
    fireEvent.click(screen.getByRole('button', { name: 'Выбрать устройства' }));
    await flush();
    const lists = screen.getAllByRole('combobox').map((select) => ((select as HTMLSelectElement).labels?.[0]?.textContent ?? '').trim());
    expect(lists).toEqual(['Микрофон', 'Камера', 'Динамик']);
    for (const name of [...seen, ...lists]) expect(name).toMatch(/^[А-ЯЁ][а-яё ]+$/);
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toMatch(/[а-яё]/);
  });
});

describe('the calls slot', () => {
  it('offers calls in direct chats only, and not while a call is on', async () => {
    mount();
    expect(slot().canCall(direct)).toBe(true);
    expect(slot().canCall(group)).toBe(false);

    const idleSlot = slot();
    act(() => slot().startCall(direct, false));
    await flush();
    // A new slot object, so that panes reading the snapshot re-render their call buttons.
    expect(slot()).not.toBe(idleSlot);
    expect(world.signalling.last('call:invite')).toMatchObject({ chanel: `user:${PEER}`, meta: { kind: 'audio' } });
    expect(slot().canCall(direct)).toBe(false);
    expect(layer()?.dataset.layout).toBe('compact');
    expect(screen.getByText('анна')).toBeTruthy();
    expect(screen.getByTestId('call-status').textContent).toBe('Соединяем…');
    expect(screen.queryByTestId('call-camera')).toBeNull();

    act(() => world.signalling.deliver('call:accept', { call_id: world.signalling.last('call:invite')?.call_id }));
    await flush();
    act(() => world.peer().reach('connected'));
    act(() => {
      vi.advanceTimersByTime(5000);
    });
    expect(screen.getByTestId('call-status').textContent).toBe('0:05');

    const remote = asStream(new FakeStream([new FakeTrack('audio')]));
    act(() => world.peer().ontrack?.({ streams: [remote] }));
    const audio = screen.getByTestId<HTMLAudioElement>('call-remote-audio');
    expect(audio.srcObject).toBe(remote);

    fireEvent.click(screen.getByRole('button', { name: 'Завершить звонок' }));
    expect(layer()).toBeNull();
    expect(audio.srcObject).toBeNull();
    expect(world.signalling.events()).toContain('call:end');
    expect(slot().canCall(direct)).toBe(true);
  });

  it.each([
    [
      'a refused device',
      () => (world.devices.fail = () => namedError('NotFoundError')),
      direct,
      'Камера или микрофон не найдены на этом компьютере.',
    ],
    ['a group', () => undefined, group, 'Звонки в Kesta пока доступны только для direct-чатов.'],
  ])('puts the reason on the error line after %s', async (_name, arrange, target, message) => {
    mount();
    arrange();
    act(() => slot().startCall(target, true));
    await flush();
    expect(context.setErrorLine).toHaveBeenCalledWith(message);
    expect(layer()).toBeNull();
    expect(world.signalling.sent).toEqual([]);
  });

  it('ends a running call and the connection when the workspace goes', async () => {
    const view = mount();
    act(() => slot().startCall(direct, true));
    await flush();
    view.unmount();
    expect(world.signalling.events()).toEqual(['call:invite', 'call:cancel']);
    expect(world.signalling.closed).toBe(true);
    expect(context.getSnapshot().calls).toBeNull();
  });
});

describe('failure texts', () => {
  const MEDIA_TEXT = 'Микрофон занят другим приложением.';

  /** An engine that shows `state` and whose call attempts end with `outcome`. */
  function engineShowing(state: Partial<CallState>, outcome: Promise<void> = Promise.resolve()) {
    const snapshot: CallState = { ...IDLE_CALL_STATE, ...state };
    const noop = () => undefined;
    return {
      getSnapshot: () => snapshot,
      subscribe: () => noop,
      canCall: () => true,
      startDirectCall: () => outcome,
      acceptIncoming: () => Promise.resolve(),
      rejectIncoming: noop,
      hangUp: noop,
      toggleMicrophone: noop,
      toggleCamera: noop,
      chooseDevice: () => Promise.resolve(),
      refreshDevices: () => Promise.resolve(),
    };
  }

  it.each([
    ['a Russian sentence', new Error(MEDIA_TEXT), MEDIA_TEXT],
    ['a known server word', new ApiError('rate_limited'), 'Слишком много запросов, попробуйте позже.'],
    ['a transport error of the host', new HostError('error sending request for url (https://x.test/)'), CALL_FAILED_TEXT],
    ['an English message', new Error('socket closed'), CALL_FAILED_TEXT],
    ['a value with no message', 42, CALL_FAILED_TEXT],
  ])('a call attempt failing with %s puts its text on the error line', async (_name, failure, shown) => {
    const engine = engineShowing({}, Promise.reject(failure));
    callsSlot(engine as unknown as CallEngine, context).startCall(direct, false);
    await flush();
    expect(context.setErrorLine).toHaveBeenCalledWith(shown);
  });

  it.each([
    [MEDIA_TEXT, MEDIA_TEXT],
    ['NotReadableError: Could not start audio source', CALL_FAILED_TEXT],
  ])('a dropped attempt with the error %j puts %j on the error line', async (error, shown) => {
    callsSlot(engineShowing({ error }) as unknown as CallEngine, context).startCall(direct, true);
    await flush();
    expect(context.setErrorLine).toHaveBeenCalledWith(shown);
  });

  it.each([
    [MEDIA_TEXT, MEDIA_TEXT],
    ['NotAllowedError', CALL_FAILED_TEXT],
  ])('the window shows the error %j as %j', (error, shown) => {
    const incoming = { fromUid: PEER, fromName: 'пётр', kind: 'audio' as const, callId: 'c-1' };
    const engine: CallWindowEngine = engineShowing({ incoming, error });
    render(<CallWindow engine={engine} />);
    expect(screen.getByRole('alert').textContent).toBe(shown);
  });
});

describe('a call that goes on in a lesser way', () => {
  async function runningCall(kind: 'audio' | 'video' = 'video') {
    mount();
    invite(kind);
    fireEvent.click(screen.getByRole('button', { name: kind === 'video' ? 'Принять видеозвонок' : 'Принять звонок' }));
    await flush();
    act(() => world.peer().reach('connected'));
  }

  it('says it is reconnecting while a dropped connection is brought back, and the running time once it is', async () => {
    await runningCall();
    act(() => world.peer().reach('disconnected'));
    expect(screen.getByTestId('call-status').textContent).toBe('Восстанавливаем соединение…');
    act(() => world.peer().reach('connected'));
    expect(screen.getByTestId('call-status').textContent).toMatch(/^\d+:\d\d$/);
  });

  it('says «Связь потеряна» when the connection does not come back', async () => {
    await runningCall('audio');
    act(() => world.peer().reach('disconnected'));
    act(() => {
      vi.advanceTimersByTime(10_000);
    });
    expect(screen.getByTestId('call-status').textContent).toBe('Связь потеряна');
    act(() => {
      vi.advanceTimersByTime(OUTCOME_SHOWN_MS);
    });
    expect(layer()).toBeNull();
  });

  it('goes on without the camera in a video call, with a notice and no camera to switch', async () => {
    world.devices.fail = (constraints) => (constraints.video ? namedError('NotFoundError', 'Requested device not found') : null);
    await runningCall();
    expect(layer()?.dataset.layout).toBe('video');
    expect(screen.getByTestId('call-notice').textContent).toMatch(/Камера недоступна/);
    const camera = screen.getByTestId('call-camera') as HTMLButtonElement;
    expect(camera.disabled).toBe(true);
    expect(camera.getAttribute('aria-label')).toBe('Камера недоступна');
    expect(document.querySelector('video.qir-call__local')).toBeNull();
  });
});

describe('the device choice', () => {
  let sinks: string[];
  beforeEach(() => {
    sinks = [];
    Object.defineProperty(HTMLMediaElement.prototype, 'setSinkId', {
      configurable: true,
      value(this: HTMLMediaElement, id: string) {
        sinks.push(id);
        Object.defineProperty(this, 'sinkId', { configurable: true, value: id });
        return Promise.resolve();
      },
    });
  });
  afterEach(() => {
    delete (HTMLMediaElement.prototype as { setSinkId?: unknown }).setSinkId;
  });

  async function openDevices() {
    mount();
    invite('audio');
    fireEvent.click(screen.getByRole('button', { name: 'Принять звонок' }));
    await flush();
    act(() => world.peer().reach('connected'));
    act(() => world.peer().ontrack?.({ streams: [asStream(new FakeStream([new FakeTrack('audio')]))] }));
    fireEvent.click(screen.getByRole('button', { name: 'Выбрать устройства' }));
    await flush();
  }

  it('plays the remote sound on the chosen speaker, and back on the default when it is unplugged', async () => {
    world.devices.others.push(device('audiooutput', 'out-2', 'Наушники'));
    await openDevices();
    const speaker = screen.getByRole('combobox', { name: 'Динамик' }) as HTMLSelectElement;
    expect(Array.from(speaker.options).map((o) => o.textContent)).toEqual(['Как в системе', 'Speakers', 'Наушники']);

    fireEvent.change(speaker, { target: { value: 'out-2' } });
    await flush();
    expect(sinks.at(-1)).toBe('out-2');

    world.devices.others = world.devices.others.filter((d) => d.deviceId !== 'out-2');
    act(() => world.changeDevices());
    await flush();
    expect(sinks.at(-1)).toBe('');
    expect(speaker.value).toBe('');
  });

  it('moves the call to the chosen microphone by replacing the sent track', async () => {
    world.devices.others.push(device('audioinput', 'mic-2', 'USB микрофон'));
    await openDevices();
    const first = world.peer().sender('audio')!.track;
    fireEvent.change(screen.getByRole('combobox', { name: 'Микрофон' }), { target: { value: 'mic-2' } });
    await flush();
    const sent = world.peer().sender('audio')!.track as unknown as FakeTrack;
    expect(sent).not.toBe(first);
    expect(sent.deviceId).toBe('mic-2');
    expect((first as unknown as FakeTrack).stopped).toBe(true);
    expect(world.signalling.events().filter((e) => e === 'webrtc:offer' || e === 'webrtc:answer')).toEqual([]);
  });
});
