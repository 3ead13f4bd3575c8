import { describe, expect, it } from 'vitest';
import { acquireCallMedia, acquireMedia, cameraScore, mediaErrorText, rankCameras, type MediaDevicesLike } from './media';
import { camera, FakeMediaDevices, namedError, type FakeStream } from './testing/fakes';

function devicesWith(cameras: MediaDeviceInfo[]): FakeMediaDevices {
  const devices = new FakeMediaDevices();
  devices.cameras = cameras;
  devices.labelFor = (id) => cameras.find((c) => c.deviceId === id)?.label ?? 'Default camera';
  return devices;
}

describe('camera ranking', () => {
  it.each([
    ['Integrated Camera', 20],
    ['Logitech BRIO', 30],
    ['Logitech C920 HD Webcam', 50],
    ['Integrated IR Camera', -80],
    ['Windows Hello Face', -100],
    ['OBS Virtual Camera', 0],
    ['Full HD RGB USB Cam', 65],
    ['Unnamed device', 0],
  ])('scores "%s" as %i', (label, score) => {
    expect(cameraScore(label)).toBe(score);
  });

  it.each([
    [
      'infrared left out, the rest by score',
      [camera('ir', 'Integrated IR Camera'), camera('obs', 'OBS Virtual Camera'), camera('usb', 'USB Logitech C922')],
      ['usb', 'obs'],
    ],
    ['an infrared camera only is kept', [camera('ir', 'Depth sensor')], ['ir']],
    ['equal scores keep system order', [camera('a', 'Camera A'), camera('b', 'Camera B')], ['a', 'b']],
    ['no labels yet: system order, infrared unknown', [camera('x', ''), camera('y', '')], ['x', 'y']],
  ])('%s', async (_name, cameras, order) => {
    const ranked = await rankCameras(devicesWith(cameras));
    expect(ranked?.map((c) => c.deviceId)).toEqual(order);
  });

  it('gives none without cameras or without a readable device list', async () => {
    expect(await rankCameras(devicesWith([]))).toBeNull();
    const broken: MediaDevicesLike = {
      getUserMedia: () => Promise.reject(new Error('unused')),
      enumerateDevices: () => Promise.reject(new Error('NotAllowedError')),
    };
    expect(await rankCameras(broken)).toBeNull();
  });
});

describe('acquireMedia', () => {
  it('asks for the microphone only in a voice call, with the capture settings', async () => {
    const devices = new FakeMediaDevices();
    await acquireMedia(devices, 'audio');
    expect(devices.requests).toEqual([
      {
        audio: {
          echoCancellation: true,
          noiseSuppression: true,
          autoGainControl: false,
          channelCount: 1,
          sampleRate: 48000,
          sampleSize: 16,
        },
        video: false,
      },
    ]);
  });

  it('uses the ordinary camera beside an infrared one', async () => {
    const devices = devicesWith([camera('ir', 'IR Camera'), camera('cam', 'Integrated Camera')]);
    const stream = (await acquireMedia(devices, 'video')) as unknown as FakeStream;
    expect(devices.requests.map((r) => (r.video as MediaTrackConstraints).deviceId)).toEqual([{ exact: 'cam' }]);
    expect(devices.requests[0].video).toMatchObject({
      width: { ideal: 960, max: 1280 },
      height: { ideal: 540, max: 720 },
      frameRate: { ideal: 20, max: 24 },
    });
    expect(stream.getVideoTracks()[0].label).toBe('Integrated Camera');
  });

  it('tries an infrared-only camera, drops it by its label and lets the request without a camera decide', async () => {
    const devices = devicesWith([camera('ir', 'Windows Hello IR')]);
    const stream = await acquireMedia(devices, 'video');
    expect(devices.requests.map((r) => (r.video as MediaTrackConstraints).deviceId)).toEqual([{ exact: 'ir' }, undefined]);
    expect(devices.streams[0].allStopped()).toBe(true);
    expect(stream).toBe(devices.streams[1]);
  });

  it('goes on to the next camera when one fails or turns out virtual', async () => {
    const devices = devicesWith([camera('usb', 'USB Camera'), camera('v', 'Camera'), camera('ok', 'Webcam')]);
    devices.labelFor = (id) => (id === 'v' ? 'NDI Virtual Source' : 'Webcam');
    devices.fail = (c) =>
      ((c.video as MediaTrackConstraints).deviceId as { exact: string }).exact === 'usb' && namedError('NotReadableError');
    const stream = await acquireMedia(devices, 'video');
    expect(devices.requests).toHaveLength(3);
    expect(devices.streams[0].allStopped()).toBe(true);
    expect(stream).toBe(devices.streams[1]);
  });

  it('raises the failure of the last request', async () => {
    const devices = devicesWith([camera('a', 'Camera')]);
    devices.fail = () => namedError('NotAllowedError', 'Permission denied');
    await expect(acquireMedia(devices, 'video')).rejects.toThrow('Permission denied');
    expect(devices.requests).toHaveLength(2);
  });
});

describe('mediaErrorText', () => {
  it.each([
    [
      namedError('NotAllowedError', 'Permission denied'),
      'Нет доступа к камере или микрофону. Разреши доступ для QIR Desktop в Windows и браузерном окне WebView.',
      'Нет доступа к микрофону. Разреши доступ для QIR Desktop в Windows и браузерном окне WebView.',
    ],
    [
      'Permission dismissed; device NotFound',
      'Нет доступа к камере или микрофону. Разреши доступ для QIR Desktop в Windows и браузерном окне WebView.',
      'Нет доступа к микрофону. Разреши доступ для QIR Desktop в Windows и браузерном окне WebView.',
    ],
    [
      namedError('NotFoundError', 'Requested device not found'),
      'Камера или микрофон не найдены на этом компьютере.',
      'Микрофон не найден на этом компьютере.',
    ],
    [new Error('Devices not found'), 'Камера или микрофон не найдены на этом компьютере.', 'Микрофон не найден на этом компьютере.'],
    [
      namedError('NotReadableError', 'Could not start video source'),
      'Камера или микрофон заняты другим приложением.',
      'Микрофон занят другим приложением.',
    ],
    [new Error('TrackStartError'), 'Камера или микрофон заняты другим приложением.', 'Микрофон занят другим приложением.'],
    [
      namedError('OverconstrainedError', ''),
      'Не удалось включить камеру и микрофон для видеозвонка.',
      'Не удалось включить микрофон для звонка.',
    ],
    [null, 'Не удалось включить камеру и микрофон для видеозвонка.', 'Не удалось включить микрофон для звонка.'],
  ])('%s', (failure, video, audio) => {
    expect(mediaErrorText(failure, 'video')).toBe(video);
    expect(mediaErrorText(failure, 'audio')).toBe(audio);
  });
});

describe('acquiring with a chosen device', () => {
  const exactOf = (wanted: boolean | MediaTrackConstraints | undefined) =>
    typeof wanted === 'object' ? ((wanted.deviceId as { exact?: string } | undefined)?.exact ?? null) : null;

  it.each<[string, { camera?: string; microphone?: string }, (string | null)[], string | null]>([
    ['the chosen camera first, even a virtual one', { camera: 'obs' }, ['obs'], null],
    ['a chosen camera that is unplugged: the ranking', { camera: 'gone' }, ['usb'], null],
    ['the chosen microphone by its exact id', { microphone: 'mic-1' }, ['usb'], 'mic-1'],
    ['a chosen microphone that is unplugged: the default', { microphone: 'gone' }, ['usb'], null],
  ])('%s', async (_name, choice, cameras, microphone) => {
    const devices = devicesWith([camera('obs', 'OBS Virtual Camera'), camera('usb', 'USB Logitech C922')]);
    await acquireCallMedia(devices, 'video', choice);
    expect(devices.requests.map((r) => exactOf(r.video))).toEqual(cameras);
    expect(exactOf(devices.requests[0].audio)).toBe(microphone);
  });

  it('goes on with the microphone alone when no camera opens in a video call', async () => {
    const devices = devicesWith([camera('usb', 'USB camera')]);
    devices.fail = (constraints) => (constraints.video ? namedError('NotReadableError', 'Could not start video source') : null);
    const stream = (await acquireCallMedia(devices, 'video')) as unknown as FakeStream;
    expect(stream.tracks.map((t) => t.kind)).toEqual(['audio']);
    expect(devices.requests.map((r) => Boolean(r.video))).toEqual([true, true, false]);
  });

  it("raises the video call's own failure when the microphone fails too", async () => {
    const devices = devicesWith([]);
    devices.fail = (constraints) => namedError(constraints.video ? 'NotAllowedError' : 'NotFoundError');
    await expect(acquireCallMedia(devices, 'video')).rejects.toMatchObject({ name: 'NotAllowedError' });
    devices.fail = () => namedError('NotFoundError');
    await expect(acquireCallMedia(devices, 'audio')).rejects.toMatchObject({ name: 'NotFoundError' });
  });
});
