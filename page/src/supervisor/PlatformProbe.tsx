import { useEffect } from 'preact/hooks';
import { getPlatformInfo } from '../bridge';
import { useAppState } from '../state';

/** Asks the core once, at load, which system it runs on; the pages read the answer from the shared state. */
export function PlatformProbe() {
  const { dispatch } = useAppState();
  useEffect(() => {
    let gone = false;
    getPlatformInfo().then(
      (info) => {
        if (!gone) dispatch({ type: 'platformKnown', platform: { status: 'known', info } });
      },
      () => {
        if (!gone) dispatch({ type: 'platformKnown', platform: { status: 'failed' } });
      },
    );
    return () => {
      gone = true;
    };
  }, []);
  return null;
}
