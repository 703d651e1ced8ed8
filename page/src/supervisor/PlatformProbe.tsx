import { useEffect } from 'preact/hooks';
import { getPlatformInfo } from '../bridge';
import { useAppState } from '../state';

/** Asks the core once, at load, which system it runs on; the pages read the answer from the shared state. */
export function PlatformProbe() {
  const { platformKnown } = useAppState();
  useEffect(() => {
    let gone = false;
    getPlatformInfo().then(
      (info) => {
        if (!gone) platformKnown({ status: 'known', info });
      },
      () => {
        if (!gone) platformKnown({ status: 'failed' });
      },
    );
    return () => {
      gone = true;
    };
  }, []);
  return null;
}
