// The Lottie player (the eval-free "light" build) lives in its own chunk, loaded on first need.
export type LottiePlayer = typeof import('lottie-web/build/player/lottie_light').default;

let loading: Promise<LottiePlayer> | null = null;

export function loadLottie(): Promise<LottiePlayer> {
  if (!loading) {
    loading = import('lottie-web/build/player/lottie_light').then((module) => module.default);
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}
